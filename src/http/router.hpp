#pragma once
// The request router: exact and subtree routes, path cleaning and its redirects.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace http {

// Sends each request to the handler registered for its path. A pattern ending in "/" names a
// subtree (every path that begins with it; the longest one wins), any other pattern one exact
// path. Paths are cleaned first and an unclean path is redirected to its clean form. Handlers are
// held by reference and must outlive the router; all registration happens before serving.
class Router : public Handler {
 public:
  void handle(std::string pattern, const Handler& handler);
  void serve(ResponseWriter& writer, const Request& request) const override;

 private:
  const Handler* find(const std::string& path) const;

  std::map<std::string, const Handler*, std::less<>> exact_;
  std::vector<std::pair<std::string, const Handler*>> subtrees_;  // longest first
};

// What the server does by itself with a request's body, which no handler reads.
struct BodyRule {
  // Read before the request is answered: a request about the server as a whole ("OPTIONS *"),
  // which the router answers itself. Any other body is dropped after the answer, when the
  // connection is to carry another request.
  bool readFirst = false;
  // At most this many body bytes are worth reading; a longer body ends the connection instead.
  std::uint64_t limit = 0;
};
BodyRule bodyRule(const Request& request);

// Answers 301 with `location` (already escaped) as produced by a redirect: a content type for GET
// and HEAD, and for GET a short HTML body linking to it.
void redirect(ResponseWriter& writer, const Request& request, const std::string& location);

}  // namespace http
