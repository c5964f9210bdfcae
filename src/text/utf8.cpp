/*
 * Classifies code points as Unicode white space and trims such characters from both ends of UTF-8
 * text. Decoding goes through decodeUtf8, so the first invalid byte stops the trimming on that
 * side.
 */
#include "text/utf8.hpp"

namespace text {

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view value) {
  auto begin = reinterpret_cast<const unsigned char*>(value.data());
  auto end = begin + value.size();
  while (begin < end) {
    char32_t cp = 0;
    const std::size_t size = decodeUtf8(begin, end, cp);
    if (size == 0 || !isUnicodeSpace(cp)) break;
    begin += size;
  }
  while (begin < end) {
    // Step back to the first byte of the last character (at most four bytes).
    auto last = end - 1;
    while (last > begin && end - last < 4 && (*last & 0xC0) == 0x80) --last;
    char32_t cp = 0;
    const std::size_t size = decodeUtf8(last, end, cp);
    // The last character is only dropped if it decodes and ends exactly at end. For "a" followed
    // by 0xC2 0xA0, last steps back to 0xC2, U+00A0 decodes as two bytes, and it is trimmed.
    if (size != static_cast<std::size_t>(end - last) || !isUnicodeSpace(cp)) break;
    end = last;
  }
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace text
