#include "http/path.hpp"

#include <vector>

namespace http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool isSchemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of "scheme://authority" at the start of `target`, or 0 when it has none.
size_t absolutePrefix(std::string_view target) {
  size_t i = 0;
  while (i < target.size() && isSchemeChar(target[i], i == 0)) ++i;
  if (i == 0 || target.substr(i, 3) != "://") return 0;
  const size_t end = target.find_first_of("/?", i + 3);
  return end == std::string_view::npos ? target.size() : end;
}

}  // namespace

std::optional<ParsedTarget> parseTarget(std::string_view method, std::string_view target) {
  if (target == "*") return ParsedTarget{"*", ""};
  if (method == "CONNECT" && !target.starts_with('/')) return ParsedTarget{"", ""};
  if (!target.starts_with('/')) {
    const size_t prefix = absolutePrefix(target);
    if (prefix == 0) return std::nullopt;
    target.remove_prefix(prefix);
  }
  ParsedTarget parsed;
  const size_t question = target.find('?');
  if (question != std::string_view::npos) {
    parsed.rawQuery = std::string(target.substr(question + 1));
    target = target.substr(0, question);
  }
  auto path = percentDecode(target);
  if (!path) return std::nullopt;
  parsed.path = std::move(*path);
  return parsed;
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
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
