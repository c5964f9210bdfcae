#include "static_tree/preconditions.hpp"

#include <string_view>

namespace static_tree {
namespace {

std::string_view trimList(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits one entity tag, W/"x" or "x", off the front of `s`; false when `s` does not start with
// one.
bool takeEntityTag(std::string_view& s) {
  size_t i = s.substr(0, 2) == "W/" ? 2 : 0;
  if (s.size() < i + 2 || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (!(c == 0x21 || (c >= 0x23 && c != 0x7F))) return false;
  }
  return false;
}

// Whether the entity-tag list `value` holds "*". Tags never match: the content has none. The
// scan stops at the first element that is not a tag.
bool listHasWildcard(std::string_view value) {
  while (true) {
    value = trimList(value);
    if (value.empty()) return false;
    if (value.front() == ',') {
      value.remove_prefix(1);
      continue;
    }
    if (value.front() == '*') return true;
    if (!takeEntityTag(value)) return false;
  }
}

bool isGetOrHead(const http::Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

}  // namespace

PreconditionResult checkPreconditions(const http::Request& request) {
  PreconditionResult result;
  const std::string_view ifMatch = request.headers.get("If-Match");
  if (!ifMatch.empty() && !listHasWildcard(ifMatch)) {
    result.outcome = Precondition::Failed;
    return result;
  }
  const std::string_view ifNoneMatch = request.headers.get("If-None-Match");
  if (!ifNoneMatch.empty() && listHasWildcard(ifNoneMatch)) {
    result.outcome = isGetOrHead(request) ? Precondition::NotModified : Precondition::Failed;
    return result;
  }
  // An If-Range can only name an entity tag or a date, and this content has neither, so it
  // never holds: the whole content is sent.
  if (isGetOrHead(request) && !request.headers.get("If-Range").empty()) result.useRange = false;
  return result;
}

}  // namespace static_tree
