#include "text/percent.hpp"

#include "text/hex.hpp"

namespace text {

std::string percentEscape(std::string_view value, bool (*escaped)(unsigned char)) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (escaped(c)) {
      out.push_back('%');
      out.push_back(hexDigit(c >> 4, HexCase::Upper));
      out.push_back(hexDigit(c, HexCase::Upper));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.push_back(value[i]);
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    const int hi = hexValue(value[i + 1]);
    const int lo = hexValue(value[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace text
