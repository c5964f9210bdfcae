/*
 * Finds the last element of a URL path and writes names as relative links. Bytes outside a small
 * kept set are percent-escaped, and "./" is put before a first segment that holds ":" so that it
 * is not read as a scheme.
 */
#include "static_tree/url_path.hpp"

namespace static_tree {

std::string_view lastElement(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

namespace {

bool keptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (keptInPath(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Each byte becomes its two upper-case hex digits, high half first: a space gives "%20".
      // Each byte of a multibyte UTF-8 letter is escaped separately.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string escapeRelativePath(std::string_view name) {
  const std::string_view first = name.substr(0, name.find('/'));
  // "a:b/c" becomes "./a:b/c", while "a/b:c" is left as it is, since only the first segment could
  // be read as a scheme.
  const bool looksLikeScheme = first.find(':') != std::string_view::npos;
  return (looksLikeScheme ? "./" : "") + escapeUrlPath(name);
}

}  // namespace static_tree
