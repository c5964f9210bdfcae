/*
 * Locale-independent ASCII helpers: a lower-cased copy, a prefix test that ignores letter case,
 * blank trimming and a decimal parser that rejects overflow. Only A-Z is folded, so other bytes,
 * including UTF-8 ones, compare exactly.
 */
#include "text/ascii.hpp"

#include <algorithm>
#include <limits>

namespace text {

std::string lowerAsciiCopy(std::string_view value) {
  std::string lowered(value);
  for (char& c : lowered) c = lowerAscii(c);
  return lowered;
}

bool startsWithIgnoreCase(std::string_view value, std::string_view prefix) {
  if (value.size() < prefix.size()) return false;
  // Names are mostly written the same way on both sides: one comparison of the bytes then does.
  if (value.starts_with(prefix)) return true;
  // Only prefix.size() bytes of value are compared; the size check above keeps that within value.
  return std::equal(prefix.begin(), prefix.end(), value.begin(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

std::string_view trimBlanks(std::string_view value) {
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  return value;
}

std::optional<std::uint64_t> parseDecimal(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!isAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a digit that would pass the 64-bit maximum: "18446744073709551616" fails at its last
    // digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace text
