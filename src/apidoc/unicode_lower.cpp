#include "apidoc/unicode_lower.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "descriptor/utf8.hpp"

namespace apidoc {
namespace {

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
  if (codePoint < 0x80) {
    return codePoint >= 'A' && codePoint <= 'Z' ? codePoint + ('a' - 'A') : codePoint;
  }
  const auto after = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), codePoint,
                                      [](char32_t cp, const LowerRun& run) { return cp < run.first; });
  if (after == std::begin(kLowerRuns)) return codePoint;
  const LowerRun& run = *std::prev(after);
  if (codePoint > run.last || (codePoint - run.first) % run.stride != 0) return codePoint;
  return char32_t(std::int32_t(codePoint) + run.delta);
}

std::string unicodeLower(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    if (bytes[i] < 0x80) {
      const unsigned char c = bytes[i++];
      lowered.push_back(char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = descriptor::decodeUtf8(bytes + i, bytes + text.size(), codePoint);
    if (length == 0) {
      descriptor::appendUtf8(lowered, kReplacementCharacter);
      ++i;
      continue;
    }
    descriptor::appendUtf8(lowered, simpleLowerCase(codePoint));
    i += length;
  }
  return lowered;
}

}  // namespace apidoc
