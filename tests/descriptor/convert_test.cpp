// Attribute value conversions and the quoting of values in messages.
#include "descriptor/convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace descriptor {
namespace {

struct BoolCase {
  const char* value;
  bool expected;
};

TEST(ParseBool, AcceptsTheTwelveTextsAfterTrimming) {
  const BoolCase cases[] = {
      {"", false},
      {"1", true},
      {"t", true},
      {"T", true},
      {"true", true},
      {"TRUE", true},
      {"True", true},
      {"0", false},
      {"f", false},
      {"F", false},
      {"false", false},
      {"FALSE", false},
      {"False", false},
      {" true ", true},
      {"FALSE ", false},
      {"\t\n1\r", true},
      // Unicode white space: no-break space, ideographic space, paragraph separator, NEL.
      {"\u00a0F\u3000", false},
      {"\u2029True\u0085", true},
  };
  for (const auto& c : cases) {
    bool out = !c.expected;
    const auto error = parseBool(c.value, out);
    EXPECT_FALSE(error) << '"' << c.value << "\": " << error->message;
    EXPECT_EQ(out, c.expected) << '"' << c.value << '"';
  }
}

TEST(ParseBool, RejectsOtherTextsQuotingThemTrimmed) {
  const std::pair<const char*, const char*> cases[] = {
      {"yes", "parse boolean: parsing \"yes\": invalid syntax"},
      {" ", "parse boolean: parsing \"\": invalid syntax"},
      {"\t\u3000\n", "parse boolean: parsing \"\": invalid syntax"},
      {" on ", "parse boolean: parsing \"on\": invalid syntax"},
      {"tRUE", "parse boolean: parsing \"tRUE\": invalid syntax"},
      {"true\u200b", "parse boolean: parsing \"true\\u200b\": invalid syntax"},  // no white space
      {"t r", "parse boolean: parsing \"t r\": invalid syntax"},
  };
  for (const auto& [value, message] : cases) {
    bool out = false;
    const auto error = parseBool(value, out);
    ASSERT_TRUE(error) << value;
    EXPECT_EQ(error->message, message);
  }
}

TEST(ParseInt64, AcceptsSignedDecimalsOverTheWholeRange) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"", 0},
      {" 42 ", 42},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"\u00a0-12\n", -12},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [value, expected] : cases) {
    std::int64_t out = -1;
    const auto error = parseInt64(value, out);
    EXPECT_FALSE(error) << value << ": " << error->message;
    EXPECT_EQ(out, expected) << value;
  }
}

TEST(ParseInt64, TellsSyntaxErrorsFromRangeErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"0x10", "parse integer: parsing \"0x10\": invalid syntax"},
      {" + ", "parse integer: parsing \"+\": invalid syntax"},
      {"-", "parse integer: parsing \"-\": invalid syntax"},
      {"\t", "parse integer: parsing \"\": invalid syntax"},
      {"1_000", "parse integer: parsing \"1_000\": invalid syntax"},
      {"1 000", "parse integer: parsing \"1 000\": invalid syntax"},
      {"+-1", "parse integer: parsing \"+-1\": invalid syntax"},
      {"1.0", "parse integer: parsing \"1.0\": invalid syntax"},
      {"\uff11", "parse integer: parsing \"\uff11\": invalid syntax"},  // a full-width digit
      {"9223372036854775808", "parse integer: parsing \"9223372036854775808\": value out of range"},
      {" -9223372036854775809 ", "parse integer: parsing \"-9223372036854775809\": value out of range"},
      {"123456789012345678901234567890",
       "parse integer: parsing \"123456789012345678901234567890\": value out of range"},
      // A stray character after too many digits is still a syntax error.
      {"99999999999999999999x", "parse integer: parsing \"99999999999999999999x\": invalid syntax"},
  };
  for (const auto& [value, message] : cases) {
    std::int64_t out = 0;
    const auto error = parseInt64(value, out);
    ASSERT_TRUE(error) << value;
    EXPECT_EQ(error->message, message);
  }
}

TEST(Quote, EscapesWhatIsNotPrintable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"ISO-8859-1", R"("ISO-8859-1")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"\u00a0|\u3000|\u00ad|\u2028", R"("\u00a0|\u3000|\u00ad|\u2028")"},  // spaces, format, separator
      {"\ue000|\U0010fffd", R"("\ue000|\U0010fffd")"},                      // private use
      {"\U000e0001", R"("\U000e0001")"},                                    // a format character
      {"caf\u00e9 \u4e2d \u0301 \U0001f600 \ufffd ~", "\"caf\u00e9 \u4e2d \u0301 \U0001f600 \ufffd ~\""},
      {"\xff|\xe2\x82|\xed\xa0\x80|\xc0\xaf", R"("\xff|\xe2\x82|\xed\xa0\x80|\xc0\xaf")"},  // no UTF-8
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(quote(value), quoted);
}

TEST(Quote, FollowsTheCategoryTable) {
  // Spot checks across the generated ranges: letters, marks, numbers, punctuation and symbols
  // are printable; controls, separators, format and unassigned code points are not.
  EXPECT_TRUE(isPrintable(U' '));
  EXPECT_TRUE(isPrintable(U'\u037a'));       // Greek ypogegrammeni, Lm
  EXPECT_FALSE(isPrintable(U'\u0378'));      // unassigned
  EXPECT_TRUE(isPrintable(U'\u0300'));       // combining grave accent, Mn
  EXPECT_TRUE(isPrintable(U'\u0660'));       // Arabic-Indic digit zero, Nd
  EXPECT_TRUE(isPrintable(U'\u00bf'));       // inverted question mark, Po
  EXPECT_TRUE(isPrintable(U'\u20ac'));       // euro sign, Sc
  EXPECT_TRUE(isPrintable(U'\U00020000'));   // CJK extension B, inside a First/Last block
  EXPECT_TRUE(isPrintable(U'\U0002a6df'));   // its last code point
  EXPECT_FALSE(isPrintable(U'\U0002a6e0'));  // just past it
  EXPECT_FALSE(isPrintable(U'\u0085'));      // NEL, Cc
  EXPECT_FALSE(isPrintable(U'\u200b'));      // zero width space, Cf
  EXPECT_FALSE(isPrintable(U'\u2029'));      // paragraph separator, Zp
  EXPECT_FALSE(isPrintable(U'\U0010ffff'));  // noncharacter
}

}  // namespace
}  // namespace descriptor
