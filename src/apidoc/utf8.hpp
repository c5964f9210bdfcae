#pragma once
// Strict UTF-8 decoding shared by the escaper and the lower-casing: a sequence is valid only in
// its shortest form, outside the surrogates and at most U+10FFFF.
#include <cstddef>
#include <string>

namespace apidoc {

struct Utf8Sequence {
  char32_t codePoint = 0;
  std::size_t length = 0;  // 0: no valid sequence starts here
};

// Decodes the sequence starting at `bytes[0]`; `available` (at least 1) bytes may be read.
inline Utf8Sequence decodeUtf8(const unsigned char* bytes, std::size_t available) {
  const unsigned char lead = bytes[0];
  if (lead < 0x80) return {lead, 1};
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < available && bytes[i] >= low && bytes[i] <= high;
  };
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (!continuation(1)) return {};
    return {char32_t(lead & 0x1F) << 6 | (bytes[1] & 0x3F), 2};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 would be overlong below A0; ED would encode a surrogate above 9F.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2)) return {};
    return {char32_t(lead & 0x0F) << 12 | char32_t(bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F), 3};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 would be overlong below 90; F4 would pass U+10FFFF above 8F.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    if (!continuation(1, low, high) || !continuation(2) || !continuation(3)) return {};
    return {char32_t(lead & 0x07) << 18 | char32_t(bytes[1] & 0x3F) << 12 |
                char32_t(bytes[2] & 0x3F) << 6 | (bytes[3] & 0x3F),
            4};
  }
  return {};
}

// Appends the UTF-8 form of a Unicode scalar value.
inline void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(char(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(char(0xC0 | (codePoint >> 6)));
    out.push_back(char(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(char(0xE0 | (codePoint >> 12)));
    out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(char(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (codePoint >> 18)));
    out.push_back(char(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(char(0x80 | (codePoint & 0x3F)));
  }
}

}  // namespace apidoc
