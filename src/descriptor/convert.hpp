#pragma once
// Attribute value conversions and the quoting of values inside messages.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor/decode_error.hpp"

namespace descriptor {

// True for Unicode letters, marks, numbers, punctuation and symbols, and the ASCII space.
bool isPrintable(char32_t cp);

// `value` between double quotes, with `\"` and `\\` inside, and every character that is not
// printable written as an escape: \a \b \f \n \r \t \v, \xHH below U+0020 and for U+007F and
// bytes that are no valid UTF-8, \uHHHH up to U+FFFF and \UHHHHHHHH above.
std::string quote(std::string_view value);

// An empty value is false; otherwise, once trimmed, one of 1 t T true TRUE True (true) or
// 0 f F false FALSE False (false).
std::optional<DecodeError> parseBoolText(std::string_view value, bool& out);

// The same. The usual forms, one character or true or false written bare, are read here without
// a call, as columns hold several booleans each.
inline std::optional<DecodeError> parseBool(std::string_view value, bool& out) {
  auto word = [](const char* bytes) {  // compared as a word, not by a call
    std::uint32_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
  };
  if ((value.size() == 4 && word(value.data()) == word("true")) ||
      (value.size() == 5 && word(value.data()) == word("fals") && value[4] == 'e')) {
    out = value.size() == 4;
    return std::nullopt;
  }
  if (value.size() == 1) {
    switch (value[0]) {
      case '1':
      case 't':
      case 'T':
        out = true;
        return std::nullopt;
      case '0':
      case 'f':
      case 'F':
        out = false;
        return std::nullopt;
      default:
        break;
    }
  }
  return parseBoolText(value, out);
}

// An empty value is 0; otherwise, once trimmed, an optional sign and decimal digits that fit in
// 64 bits.
std::optional<DecodeError> parseInt64(std::string_view value, std::int64_t& out);

}  // namespace descriptor
