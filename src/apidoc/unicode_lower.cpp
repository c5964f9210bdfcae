/*
 * Lower-cases UTF-8 text with Unicode's simple mapping. ASCII bytes go through the ASCII
 * lower-casing, other code points are looked up in a table of runs sorted by first code point, and
 * each byte at which no valid sequence starts becomes U+FFFD.
 */
#include "apidoc/unicode_lower.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace apidoc {
namespace {

// Code points from first to last whose distance from first is a multiple of stride map to
// themselves plus delta; the rest of the run keep their value.
struct LowerRun {
  char32_t first;
  char32_t last;
  std::uint8_t stride;
  std::int32_t delta;
};

constexpr LowerRun kLowerRuns[] = {
#include "apidoc/unicode_lower_table.inc"
};

constexpr char32_t kReplacementCharacter = 0xFFFD;

}  // namespace

char32_t simpleLowerCase(char32_t codePoint) {
  if (codePoint < 0x80) return static_cast<char32_t>(text::lowerAscii(static_cast<char>(codePoint)));
  // The run with the greatest first not above the code point; binary search needs the table sorted
  // by first.
  const auto after = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), codePoint,
                                      [](char32_t cp, const LowerRun& run) { return cp < run.first; });
  if (after == std::begin(kLowerRuns)) return codePoint;
  const LowerRun& run = *std::prev(after);
  if (codePoint > run.last || (codePoint - run.first) % run.stride != 0) return codePoint;
  return char32_t(std::int32_t(codePoint) + run.delta);
}

std::string unicodeLower(std::string_view value) {
  std::string lowered;
  lowered.reserve(value.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  std::size_t i = 0;
  while (i < value.size()) {
    if (bytes[i] < 0x80) {
      lowered.push_back(text::lowerAscii(value[i++]));
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = text::decodeUtf8(bytes + i, bytes + value.size(), codePoint);
    if (length == 0) {
      text::appendUtf8(lowered, kReplacementCharacter);
      ++i;
      continue;
    }
    text::appendUtf8(lowered, simpleLowerCase(codePoint));
    i += length;
  }
  return lowered;
}

}  // namespace apidoc
