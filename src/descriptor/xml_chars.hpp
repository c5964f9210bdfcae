#pragma once
// Byte classes for the reader's scanning loops, and the XML rules for names and characters.
#include <array>
#include <cstdint>
#include <string_view>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace descriptor::xml {

enum CharClass : std::uint8_t {
  kNameByte = 1,     // may continue a name: A-Z a-z 0-9 _ : . - and every byte from 0x80 on
  kTextPlain = 2,    // character data byte that needs no further look
  kAttrPlain = 4,    // attribute value byte that needs no further look (no quote, no CR)
  kSpace = 8,        // the white space allowed inside tags: space, tab, CR, LF
  kPlainName = 16,   // the name bytes below 0x80 but the colon
  kPlainStart = 32,  // the plain name bytes that may start a name: A-Z a-z _
};

constexpr std::array<std::uint8_t, 256> makeCharClasses() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = 0;
    if (text::isAsciiAlnum(c) || c == '_' || c == ':' || c == '.' || c == '-' || c >= 0x80) {
      k |= kNameByte;
    }
    const bool plain = c >= 0x20 && c <= 0x7F && c != '<' && c != '&' && c != ']';
    if (plain || c == '\t' || c == '\n' || c == '\r') k |= kTextPlain;
    if ((plain && c != '"' && c != '\'') || c == '\t' || c == '\n') k |= kAttrPlain;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') k |= kSpace;
    if ((k & kNameByte) != 0 && c < 0x80 && c != ':') k |= kPlainName;
    if (text::isAsciiAlpha(c) || c == '_') k |= kPlainStart;
    table[c] = k;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kCharClass = makeCharClasses();

inline bool is(unsigned char c, CharClass k) {
  return (kCharClass[c] & k) != 0;
}

// The characters a document may hold: tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF.
inline bool isAllowedChar(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  if (cp <= 0xD7FF) return true;
  if (cp < 0xE000) return false;
  if (cp <= 0xFFFD) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

inline bool isNameStartChar(char32_t c) {
  if (c < 0x80) return text::isAsciiAlpha(c) || c == '_' || c == ':';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool isNameChar(char32_t c) {
  if (isNameStartChar(c)) return true;
  return text::isAsciiDigit(c) || c == '-' || c == '.' || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Whether a run of name bytes is an XML name: valid UTF-8, a name-start character first and
// name characters after it.
inline bool isXmlName(std::string_view name) {
  auto p = reinterpret_cast<const unsigned char*>(name.data());
  const auto end = p + name.size();
  if (p == end) return false;
  bool first = true;
  while (p < end) {
    char32_t cp = 0;
    const std::size_t size = text::decodeUtf8(p, end, cp);
    if (size == 0) return false;
    if (first ? !isNameStartChar(cp) : !isNameChar(cp)) return false;
    first = false;
    p += size;
  }
  return true;
}

}  // namespace descriptor::xml
