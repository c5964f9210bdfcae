/*
 * Splits and escapes URL paths. lastElement trims trailing slashes before taking the text after
 * the last slash, and both escapers share one byte test, keptInPath, through text::percentEscape.
 */
#include "file_server/url_path.hpp"

#include "text/percent.hpp"

namespace file_server {

std::string_view lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Only a path of slashes gets here unchanged: "//" trims to "/", which has nothing after its
  // slash, so it is returned whole.
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

bool keptInPath(unsigned char c) {
  if (text::isUriUnreserved(c)) return true;
  switch (c) {
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string escapeUrlPath(std::string_view path) {
  return text::percentEscape(path, [](unsigned char c) { return !keptInPath(c); });
}

std::string escapeRelativePath(std::string_view name) {
  // With no slash, find gives npos and substr takes the whole name; "a:b/c" thus gets "./a:b/c".
  const std::string_view first = name.substr(0, name.find('/'));
  const bool looksLikeScheme = first.find(':') != std::string_view::npos;
  return (looksLikeScheme ? "./" : "") + escapeUrlPath(name);
}

}  // namespace file_server
