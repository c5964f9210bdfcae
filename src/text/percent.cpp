/*
 * Percent-escapes the bytes that a caller's predicate picks, using upper-case hex digits. It also
 * decodes "%XX" escapes of either case back to bytes, and the whole decode fails at the first
 * malformed escape. The optional-returning decode wraps the form that reuses the caller's buffer.
 */
#include "text/percent.hpp"

#include "text/hex.hpp"

namespace text {

std::string percentEscape(std::string_view value, bool (*escaped)(unsigned char)) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (escaped(c)) {
      out.push_back('%');
      // hexDigit keeps only the low four bits, so c >> 4 and c give the two nibbles: byte 0x2F
      // becomes "%2F".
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
  if (!percentDecode(value, out)) return std::nullopt;
  return out;
}

bool percentDecode(std::string_view value, std::string& out) {
  out.clear();
  out.reserve(value.size());
  // Runs without "%" are copied whole: most paths have no escape at all.
  for (std::size_t i = 0;;) {
    const std::size_t percent = value.find('%', i);
    // Once no "%" is left, percent is npos, and npos - i is larger than what remains, so substr
    // copies the rest before true is returned.
    out.append(value.substr(i, percent - i));
    if (percent == std::string_view::npos) return true;
    if (percent + 2 >= value.size()) return false;
    const int hi = hexValue(value[percent + 1]);
    const int lo = hexValue(value[percent + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i = percent + 3;
  }
}

}  // namespace text
