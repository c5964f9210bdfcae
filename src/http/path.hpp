#pragma once
// Pure helpers for request paths: decoding the request-target, cleaning, and writing a path back
// into a Location header or an HTML attribute.
#include <optional>
#include <string>
#include <string_view>

namespace http {

struct ParsedTarget {
  std::string path;      // percent-decoded
  std::string rawQuery;  // after the first "?", as sent
};

// Splits a request-target into its decoded path and raw query. Takes the origin form ("/a?b"),
// the absolute form of any shape a URI may have ("http://host/a?b", "http:/a", "http:x", whose
// path is empty), "*", and for CONNECT the authority form ("host:443", whose path is empty).
// Returns nothing for a target that is no URI for a request: a relative reference, a control
// byte, an invalid authority or a malformed percent escape in the path.
std::optional<ParsedTarget> parseTarget(std::string_view method, std::string_view target);
// The same into `path` and `rawQuery`, whose room is reused; false where the above gives nothing.
bool parseTarget(std::string_view method, std::string_view target, std::string& path, std::string& rawQuery);

// Lexical cleaning: one slash per run, "." dropped, ".." removes the element before it without
// climbing above the root, "" becomes "/", a trailing slash is kept.
std::string cleanPath(std::string_view path);

// Whether cleanPath would give `path` back unchanged, found without building anything: requests
// mostly come with clean paths, which then need no cleaning.
bool isCleanPath(std::string_view path);

// The path as it goes into a Location header: bytes outside printable ASCII, blank, "%", "?" and
// "#" are percent-escaped with upper-case hex digits.
std::string escapePath(std::string_view path);

// Bytes outside ASCII percent-escaped with upper-case hex digits; the rest as it is.
std::string escapeNonAscii(std::string_view value);

// Ampersand, angle brackets and both quotes replaced by character references.
std::string htmlEscape(std::string_view text);

}  // namespace http
