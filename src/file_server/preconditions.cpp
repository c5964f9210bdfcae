#include "file_server/preconditions.hpp"

#include <string_view>

#include "text/ascii.hpp"

namespace file_server {
namespace {

// Whether a condition list is "*" alone. Any other list names entity tags, and this content has
// none, so such a list matches nothing, even with a "*" among its tags.
bool isWildcardAlone(std::string_view value) {
  return text::trimBlanks(value) == "*";
}

bool isGetOrHead(const http::Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

}  // namespace

PreconditionResult checkPreconditions(const http::Request& request) {
  PreconditionResult result;
  const std::string_view ifMatch = request.headers.get("If-Match");
  if (!ifMatch.empty() && !isWildcardAlone(ifMatch)) {
    result.outcome = Precondition::Failed;
    return result;
  }
  const std::string_view ifNoneMatch = request.headers.get("If-None-Match");
  if (!ifNoneMatch.empty() && isWildcardAlone(ifNoneMatch)) {
    result.outcome = isGetOrHead(request) ? Precondition::NotModified : Precondition::Failed;
    return result;
  }
  // An If-Range can only name an entity tag or a date, and this content has neither, so it
  // never holds: the whole content is sent.
  if (isGetOrHead(request) && !request.headers.get("If-Range").empty()) result.useRange = false;
  return result;
}

}  // namespace file_server
