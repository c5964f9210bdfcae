#pragma once
// ASCII text: character classes, letter case, blanks and decimal numbers as protocols and file
// names use them. Bytes from 0x80 on are never letters, digits or blanks here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

constexpr bool isAsciiDigit(char32_t c) {
  return c >= '0' && c <= '9';
}
constexpr bool isAsciiAlpha(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool isAsciiAlnum(char32_t c) {
  return isAsciiAlpha(c) || isAsciiDigit(c);
}

// Space and tab, the white space inside header fields.
constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

constexpr char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `value` with A-Z lower-cased and every other byte as it is.
std::string lowerAsciiCopy(std::string_view value);

// Whether `value` begins with `prefix`, ignoring the case of ASCII letters.
bool startsWithIgnoreCase(std::string_view value, std::string_view prefix);
// Whether `a` and `b` are the same but for the case of ASCII letters. Inline, since names of other
// lengths, the most common case, are then told apart without a call.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithIgnoreCase(a, b);
}

// `value` without leading and trailing blanks.
std::string_view trimBlanks(std::string_view value);

// A non-empty run of decimal digits and nothing else, as long as its value fits 64 bits.
std::optional<std::uint64_t> parseDecimal(std::string_view digits);

}  // namespace text
