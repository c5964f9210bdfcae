#pragma once
// Hexadecimal digits, both ways.
#include <cstdint>
#include <string>

namespace text {

enum class HexCase { Lower, Upper };

// The digit for `value` (0 to 15).
constexpr char hexDigit(unsigned value, HexCase letters) {
  return (letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

// The value of one hexadecimal digit of either case, or -1 for any other character.
constexpr int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Appends the low `digits` hexadecimal digits of `value`, most significant first, leading zeros
// included.
inline void appendHex(std::string& out, std::uint32_t value, int digits, HexCase letters) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(hexDigit(value >> shift, letters));
}

}  // namespace text
