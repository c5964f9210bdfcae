// Percent-encoding.
#include "text/percent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace text {
namespace {

// Checks the percent-encoding helpers. The byte predicate defined here picks which bytes
// percentEscape escapes. percentDecode gives no value for a broken escape. A scan of every byte
// value checks the URI unreserved and sub-delimiter tests.
bool outsideAsciiOrSlash(unsigned char c) {
  return c >= 0x80 || c == '/';
}

TEST(PercentEscape, EscapesTheChosenBytesWithUpperCaseDigits) {
  // The slash becomes %2F and the two UTF-8 bytes of é become %C3%A9, while the space and "?" stay
  // because the predicate rejects them.
  EXPECT_EQ(percentEscape("/a b/caf\xC3\xA9?", outsideAsciiOrSlash), "%2Fa b%2Fcaf%C3%A9?");
  EXPECT_EQ(percentEscape("", outsideAsciiOrSlash), "");
}

TEST(PercentDecode, DecodesEscapesOfEitherCaseAndRefusesBrokenOnes) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/caf%C3%a9", "/caf\xC3\xA9"},
      {"%2541", "%41"},  // decoded once
      {"a+b", "a+b"},
      {"%00", std::string(1, '\0')},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"x%4", std::nullopt},
      {"%G1", std::nullopt},
      {"%1g", std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(percentDecode(value), expected) << value;
}

TEST(UriCharacters, UnreservedAndSubDelims) {
  std::string unreserved, subDelims;
  // Every byte value is scanned in order, so each expected string lists all accepted characters
  // sorted by code.
  for (int c = 0; c < 256; ++c) {
    if (isUriUnreserved(static_cast<char32_t>(c))) unreserved.push_back(static_cast<char>(c));
    if (isUriSubDelim(static_cast<char32_t>(c))) subDelims.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(unreserved, "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~");
  EXPECT_EQ(subDelims, "!$&'()*+,;=");
  // 0x121 has the low byte 0x21, which is "!", so the test must look at the whole code point.
  EXPECT_FALSE(isUriSubDelim(0x121));  // not mistaken for "!"
}

}  // namespace
}  // namespace text
