/*
 * Tests unicodeLower, which lowercases UTF-8 text one code point at a time. Hand-picked cases run
 * as a parameterized suite. A second test walks every Unicode scalar value and compares both
 * simpleLowerCase on the code point and unicodeLower on its UTF-8 form against the lowercase
 * column of the UnicodeData.txt installed on the machine. That test is skipped when the file is
 * absent.
 */
#include "apidoc/unicode_lower.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "text/utf8.hpp"

namespace apidoc {
namespace {

// One case of the suite; name becomes the test's suffix, so it must be unique across kLowerCases
// and made only of letters, digits and underscores.
struct LowerCase {
  const char* name;
  std::string input;
  std::string expected;
};

class UnicodeLower : public testing::TestWithParam<LowerCase> {};

TEST_P(UnicodeLower, MapsEachCodePoint) {
  EXPECT_EQ(unicodeLower(GetParam().input), GetParam().expected);
}

const LowerCase kLowerCases[] = {
    {"Empty", "", ""},
    {"AsciiLettersOnly", "GeT /A-Z[@]`{}", "get /a-z[@]`{}"},
    {"LatinOneAndAlternatingBlock", "\xC3\x89\xC3\x80\xC4\x80\xC4\x81\xC5\xB8",
     "\xC3\xA9\xC3\xA0\xC4\x81\xC4\x81\xC3\xBF"},
    {"DottedCapitalIBecomesAsciiI", "\xC4\xB0", "i"},
    {"KelvinSignBecomesAsciiK", "\xE2\x84\xAA", "k"},
    {"GreekSigmaWithoutFinalForm", "\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},
    {"ThreeBytesToTwo", "\xE2\xB1\xAF", "\xC9\x90"},                 // U+2C6F -> U+0250
    {"SupplementaryPlane", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // U+10400 -> U+10428
    {"NoMappingUnchanged", "\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80"},
    {"InvalidBytesBecomeReplacementCharacters",
     "A\x80\xE2\x82"
     "B\xED\xA0\x80",
     "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
};

// The lambda names each instantiated test after its case, giving for example
// Cases/UnicodeLower.MapsEachCodePoint/Empty.
INSTANTIATE_TEST_SUITE_P(Cases, UnicodeLower, testing::ValuesIn(kLowerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the generated table against the Unicode Character Database installed on this machine.
TEST(UnicodeLowerTable, MatchesUnicodeDataForEveryCodePoint) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  if (!data) GTEST_SKIP() << "/usr/share/unicode/UnicodeData.txt is not installed";

  std::map<char32_t, char32_t> expected;
  std::string line;
  while (std::getline(data, line)) {
    std::istringstream fields(line);
    std::string field;
    std::string codePoint;
    std::string lower;
    // Lines are split on ';', where field 0 holds the code point and field 13 the simple lowercase
    // mapping, both in hexadecimal.
    for (int index = 0; std::getline(fields, field, ';'); ++index) {
      if (index == 0) codePoint = field;
      if (index == 13) lower = field;
    }
    // Code points with an empty lowercase field get no entry, so the loop below expects them to
    // map to themselves.
    if (!lower.empty())
      expected[char32_t(std::stoul(codePoint, nullptr, 16))] = char32_t(std::stoul(lower, nullptr, 16));
  }
  // A file that opened but yielded few mappings would let nearly every code point pass as
  // unchanged, so this stops the test early.
  ASSERT_GT(expected.size(), 1000u);

  int mismatches = 0;
  // Stops after ten mismatches so that a wrong table does not flood the output.
  for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 10; ++cp) {
    // Surrogates have no UTF-8 form of their own, so they are left out.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto found = expected.find(cp);
    const char32_t want = found == expected.end() ? cp : found->second;
    std::string input;
    text::appendUtf8(input, cp);
    std::string wantText;
    text::appendUtf8(wantText, want);
    // Either function disagreeing counts as one mismatch for this code point.
    if (simpleLowerCase(cp) != want || unicodeLower(input) != wantText) {
      ADD_FAILURE() << "U+" << std::hex << std::uint32_t(cp) << " should map to U+" << std::uint32_t(want);
      ++mismatches;
    }
  }
}

}  // namespace
}  // namespace apidoc
