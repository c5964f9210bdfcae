#pragma once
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

// Answers 301 with `location` (already escaped) as produced by a redirect: a content type for GET
// and HEAD, and for GET a short HTML body linking to it.
void redirect(ResponseWriter& writer, const Request& request, const std::string& location);

}  // namespace http
