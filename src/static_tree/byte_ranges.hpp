#pragma once
// The "Range" request header (unit "bytes") and the multipart/byteranges body that answers
// several ranges at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace static_tree {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeError {
  Invalid,    // not "bytes=" or a malformed range
  NoOverlap,  // well formed, but no range lies within the content
};

// The ranges of `header` within content of `size` bytes, in the order given. Ranges starting at
// or after `size` are dropped and ends beyond it are clamped; "-0" selects nothing. An empty
// header, or one that lists no range at all, yields no ranges.
std::variant<std::vector<ByteRange>, RangeError> parseRange(std::string_view header, uint64_t size);

// "bytes FIRST-LAST/SIZE".
std::string contentRange(const ByteRange& range, uint64_t size);

// The framing of a multipart/byteranges body: `heads[i]` goes before the bytes of range i and
// `tail` after the last one; `bodySize` counts the whole body, content included.
struct MultipartLayout {
  std::vector<std::string> heads;
  std::string tail;
  uint64_t bodySize = 0;
};

MultipartLayout layoutMultipart(const std::vector<ByteRange>& ranges, std::string_view contentType,
                                uint64_t size, std::string_view boundary);

// A fresh boundary of 60 random hexadecimal digits.
std::string randomBoundary();

}  // namespace static_tree
