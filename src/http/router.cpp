#include "http/router.hpp"

#include <algorithm>

#include "http/path.hpp"
#include "http/reply_error.hpp"

namespace http {
namespace {

std::string locationFor(const std::string& path, const Request& request) {
  std::string location = escapePath(path);
  if (!request.rawQuery.empty()) location.append("?").append(escapeNonAscii(request.rawQuery));
  return location;
}

// Whether `pattern` is `path` followed by one "/".
bool isWithSlash(std::string_view pattern, std::string_view path) {
  return pattern.size() == path.size() + 1 && pattern.starts_with(path) && pattern.back() == '/';
}

// A body no handler read is dropped up to this many bytes so that the connection can be reused.
constexpr std::uint64_t kMaxDiscard = 256 * 1024;
// The body of a request about the whole server ("OPTIONS *") is read up to this many bytes.
constexpr std::uint64_t kMaxOptionsBody = 4096;

bool isOptionsStar(const Request& request) {
  return request.target == "*" && request.method == "OPTIONS";
}

// A request about the server as a whole ("*") is no request for a path.
void serveAsterisk(ResponseWriter& writer, const Request& request) {
  if (isOptionsStar(request)) {
    writer.header().set("Content-Length", "0");
    writer.writeHeader(200);
    return;
  }
  if (request.version >= 11) writer.header().set("Connection", "close");
  writer.writeHeader(400);
}

}  // namespace

BodyRule bodyRule(const Request& request) {
  if (isOptionsStar(request)) return BodyRule{.readFirst = true, .limit = kMaxOptionsBody};
  return BodyRule{.readFirst = false, .limit = kMaxDiscard};
}

void redirect(ResponseWriter& writer, const Request& request, const std::string& location) {
  Fields& h = writer.header();
  h.set("Location", location);
  const bool get = request.method == "GET";
  if (get || request.method == "HEAD") h.set("Content-Type", "text/html; charset=utf-8");
  writer.writeHeader(301);
  if (get) writer.write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
}

void Router::handle(std::string pattern, const Handler& handler) {
  if (pattern.ends_with('/')) {
    subtrees_.emplace_back(std::move(pattern), &handler);
    std::stable_sort(subtrees_.begin(), subtrees_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  } else {
    exact_[std::move(pattern)] = &handler;
  }
}

const Handler* Router::find(const std::string& path) const {
  if (auto it = exact_.find(path); it != exact_.end()) return it->second;
  for (const auto& [prefix, handler] : subtrees_)
    if (path.starts_with(prefix)) return handler;
  return nullptr;
}

void Router::serve(ResponseWriter& writer, const Request& request) const {
  if (request.target == "*") return serveAsterisk(writer, request);

  // CONNECT names a host, not a path: nothing to clean. Any other path is cleaned here and only
  // here, and only when the check finds it unclean: handlers then get clean paths.
  if (request.method != "CONNECT" && !isCleanPath(request.path))
    return redirect(writer, request, locationFor(cleanPath(request.path), request));

  // "/x" where only the subtree "/x/" exists is sent to the subtree.
  if (!request.path.empty() && !request.path.ends_with('/') && !exact_.contains(request.path)) {
    for (const auto& entry : subtrees_)
      if (isWithSlash(entry.first, request.path))
        return redirect(writer, request, locationFor(entry.first, request));
  }

  if (const Handler* handler = find(request.path)) return handler->serve(writer, request);
  replyNotFound(writer);
}

}  // namespace http
