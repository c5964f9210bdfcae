// ASCII helpers and hexadecimal digits.
#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "text/hex.hpp"

namespace text {
namespace {

TEST(TrimBlanks, DropsSpacesAndTabsAtBothEndsOnly) {
  // Only ' ' and '\t' are trimmed. Line-end characters and multi-byte sequences at the edges stay.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t ", ""},
      {"a", "a"},
      {" \ta b\t ", "a b"},
      {"\r\na\n", "\r\na\n"},  // line ends and other white space stay
      {"\xC2\xA0x", "\xC2\xA0x"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(trimBlanks(value), expected) << '"' << value << '"';
}

TEST(IgnoreCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal, aStartsWithB;
  };
  // startsWith runs one way only: "text/plain; x" starts with "TEXT/", but "text" does not start
  // with the longer "text/". Every string starts with the empty one.
  const Case cases[] = {
      {"Content-Length", "content-length", true, true},
      {"CHARSET", "charset", true, true},
      {"text/plain; x", "TEXT/", false, true},
      {"text", "text/", false, false},
      {"", "", true, true},
      {"a", "", false, true},
      {"@[`{", "`{@[", false, false},          // the bytes next to the letters are no letters
      {"\xC3\x89", "\xC3\xA9", false, false},  // É and é: UTF-8 is not folded
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(startsWithIgnoreCase(c.a, c.b), c.aStartsWithB) << c.a << " / " << c.b;
  }
  // Only A–Z is lowered. '@', '[' and the bytes of a non-ASCII letter pass through unchanged.
  EXPECT_EQ(lowerAsciiCopy(".PNG-Az@[\xC3\x89"), ".png-az@[\xC3\x89");
}

TEST(ParseDecimal, TakesDigitsThatFitSixtyFourBits) {
  // UINT64_MAX is the largest value taken, and one more gives nullopt. Leading zeros are accepted;
  // signs, blanks, empty input and non-ASCII digits are refused.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
      {"\xD9\xA1", std::nullopt},  // an Arabic-Indic digit is no ASCII digit
  };
  for (const auto& [digits, expected] : cases) EXPECT_EQ(parseDecimal(digits), expected) << digits;
}

TEST(Hex, DigitsBothWays) {
  std::string written;
  // appendHex writes exactly the asked width: 0xA9 at width 2 gives "a9", and 0x1F600 at width 8
  // is zero-padded to "0001F600". 0xABCDE at width 4 keeps only its low four digits, "BCDE".
  appendHex(written, 0xA9, 2, HexCase::Lower);
  written += ' ';
  appendHex(written, 0x1F600, 8, HexCase::Upper);
  written += ' ';
  appendHex(written, 0xABCDE, 4, HexCase::Upper);  // only the low digits asked for
  EXPECT_EQ(written, "a9 0001F600 BCDE");

  // hexDigit and hexValue undo each other for 0 to 15, in both letter cases.
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hexValue(hexDigit(v, HexCase::Lower)), static_cast<int>(v));
    EXPECT_EQ(hexValue(hexDigit(v, HexCase::Upper)), static_cast<int>(v));
  }
  // Letters past 'f', the bytes beside the digits and letters, a space and a high byte all give
  // -1.
  for (char c : std::string_view("gG/:@`x \x80")) EXPECT_EQ(hexValue(c), -1) << c;
}

}  // namespace
}  // namespace text
