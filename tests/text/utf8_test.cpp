// Strict UTF-8 decoding and encoding, and Unicode white space.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace text {
namespace {

// Checks strict UTF-8 decoding, encoding and white-space trimming. This helper hands the bytes of
// a string_view to decodeUtf8 as a pointer range. Each case expects one of two results: the length
// of one whole character with its code point, or 0 for a sequence that is overlong, a surrogate,
// beyond U+10FFFF, truncated or otherwise malformed. Each accepted character is encoded again with
// appendUtf8 and must give back the same bytes.
std::size_t decode(std::string_view bytes, char32_t& cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return decodeUtf8(p, p + bytes.size(), cp);
}

TEST(DecodeUtf8, TakesOneWholeCharacterOrNothing) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::size_t length;
    char32_t cp;  // when length > 0
  };
  const Case cases[] = {
      {"ascii", "A!", 1, 'A'},
      {"two_bytes", "\xC2\xA9x", 2, 0xA9},
      {"three_bytes", "\xE2\x82\xAC", 3, 0x20AC},
      {"four_bytes", "\xF0\x9F\x98\x80", 4, 0x1F600},
      {"last_code_point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"before_surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"stray_continuation", "\x80", 0, 0},
      {"overlong_two", "\xC0\x80", 0, 0},
      {"overlong_three", "\xE0\x9F\xBF", 0, 0},
      {"overlong_four", "\xF0\x8F\xBF\xBF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"above_range", "\xF4\x90\x80\x80", 0, 0},
      {"no_such_lead", "\xF5\x80\x80\x80", 0, 0},
      {"truncated", "\xE2\x82", 0, 0},
      {"broken_continuation", "\xE2\x28\xA1", 0, 0},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decode(c.bytes, cp), c.length) << c.name;
    // A length of 0 means the input was rejected, so cp has no meaning and there is nothing to
    // encode again.
    if (c.length == 0) continue;
    EXPECT_EQ(cp, c.cp) << c.name;
    std::string encoded;
    appendUtf8(encoded, cp);
    EXPECT_EQ(encoded, c.bytes.substr(0, c.length)) << c.name;
  }
}

TEST(TrimUnicodeSpace, DropsWhiteSpaceOfEveryWidth) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00a0x\u3000", "x"},              // no-break space, ideographic space
      {"\u2029a b\u0085", "a b"},          // paragraph separator, next line
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // zero width space is no white space
      {" \xFF ", "\xFF"},                  // invalid bytes stay, and stop the trimming
      {"\xFF\xC2\xA0", "\xFF"},
  };
  // White space of any byte width is removed from both ends. An invalid byte is never trimmed, and
  // trimming from either side stops when it reaches one.
  for (const auto& [value, expected] : cases) EXPECT_EQ(trimUnicodeSpace(value), expected);
}

}  // namespace
}  // namespace text
