// Request paths: the request-target taken apart, cleaning, and a path written back out.
//
//   targets       splitScheme and the authority checks, parseTarget (into reused strings)
//   cleaning      isCleanPath (builds nothing), cleanPath
//   writing back  escapePath, escapeNonAscii (Location), htmlEscape (HTML bodies)
#include "http/path.hpp"

#include <tuple>
#include <utility>
#include <vector>

#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/percent.hpp"

namespace http {
namespace {

// The scheme at the start of an absolute target and the rest after its colon; no scheme when the
// target does not start with one. Nothing at all for a colon with no scheme before it.
std::optional<std::pair<std::string_view, std::string_view>> splitScheme(std::string_view target) {
  for (size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    const bool other = text::isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
    if (text::isAsciiAlpha(c) || (other && i > 0)) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return std::pair{target.substr(0, i), target.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view(), target};
}

// A host's percent escapes stand for bytes outside ASCII only (or "%25", a zone's "%").
bool validHostEscapes(std::string_view host) {
  for (size_t i = 0; i < host.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (c == '%') {
      if (i + 2 >= host.size() || text::hexValue(host[i + 1]) < 0 || text::hexValue(host[i + 2]) < 0)
        return false;
      if (text::hexValue(host[i + 1]) < 8 && host.substr(i, 3) != "%25") return false;
      i += 2;
    } else if (c < 0x80 && !text::isUriUnreserved(c) && !text::isUriSubDelim(c) &&
               std::string_view(":[]<>\"").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// ":digits", or nothing.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  return port.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

bool validUserinfo(std::string_view userinfo) {
  for (unsigned char c : userinfo)
    if (!text::isUriUnreserved(c) && !text::isUriSubDelim(c) && c != ':' && c != '%' && c != '@')
      return false;
  return text::percentDecode(userinfo).has_value();
}

// "userinfo@host:port", each part optional; an IP literal in brackets.
bool validAuthority(std::string_view authority) {
  const size_t at = authority.rfind('@');
  std::string_view host = authority;
  if (at != std::string_view::npos) {
    if (!validUserinfo(authority.substr(0, at))) return false;
    host = authority.substr(at + 1);
  }
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(host.substr(close + 1))) return false;
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!validOptionalPort(host.substr(colon))) return false;
  }
  return validHostEscapes(host);
}

bool hasControlByte(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

std::optional<ParsedTarget> parseTarget(std::string_view method, std::string_view target) {
  ParsedTarget parsed;
  if (!parseTarget(method, target, parsed.path, parsed.rawQuery)) return std::nullopt;
  return parsed;
}

bool parseTarget(std::string_view method, std::string_view target, std::string& path, std::string& rawQuery) {
  path.clear();
  rawQuery.clear();
  if (target.empty() || hasControlByte(target)) return false;
  if (target == "*") {
    path.push_back('*');  // path is empty here
    return true;
  }
  // CONNECT names an authority ("host:443"): read it as the authority of an absolute URI.
  const bool authorityForm = method == "CONNECT" && !target.starts_with('/');
  std::string_view scheme = "http";
  std::string_view rest = target;
  if (authorityForm) {
    rest = target;
  } else if (target.front() == '/') {
    scheme = {};  // the origin form, by far the most common: no scheme to look for
  } else {
    const auto split = splitScheme(target);
    if (!split) return false;
    std::tie(scheme, rest) = *split;
  }

  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    rawQuery.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (authorityForm || (!scheme.empty() && rest.starts_with("//"))) {
    if (!authorityForm) rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (!validAuthority(rest.substr(0, slash))) return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  } else if (!rest.starts_with('/')) {
    // "scheme:opaque" has no path; anything else that is not a path is no URI for a request.
    return !scheme.empty();
  }
  return text::percentDecode(rest, path);
}

bool isCleanPath(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  // Element by element: none empty (but a trailing slash's), none "." or "..".
  for (std::size_t start = 1; start < path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!element.empty() && element != ".") {
      elements.push_back(element);
    }
    start = end + 1;
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (std::string_view element : elements) out.append("/").append(element);
  if (out.empty() || path.ends_with('/')) {
    if (out.empty() || out.back() != '/') out.push_back('/');
  }
  return out;
}

std::string escapePath(std::string_view path) {
  return text::percentEscape(
      path, [](unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#'; });
}

std::string escapeNonAscii(std::string_view value) {
  return text::percentEscape(value, [](unsigned char c) { return c >= 0x80; });
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace http
