/*
 * Turns a Range header into start and length pairs that fit the content, and builds the multipart
 * framing that answers several of them at once. parseRange walks the comma-separated items, adding
 * each range that lies inside the content and noting any that fall outside. layoutMultipart puts a
 * head carrying the boundary, contentRange's text and the type before each range's bytes. It also
 * totals the whole body so its size can be announced before anything is sent. randomBoundary
 * supplies a boundary for that layout.
 */
#include "static_tree/byte_ranges.hpp"

#include <limits>
#include <optional>
#include <random>

namespace static_tree {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A non-empty run of decimal digits that fits 64 bits.
std::optional<uint64_t> parseNumber(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Rejects any digit that would push value*10+digit past the 64-bit maximum:
    // "18446744073709551615" parses, but "18446744073709551616" fails here at its last digit.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::variant<std::vector<ByteRange>, RangeError> parseRange(std::string_view header, uint64_t size) {
  std::vector<ByteRange> ranges;
  // An empty header is not an error: the caller gets an empty list and serves the whole content.
  if (header.empty()) return ranges;
  constexpr std::string_view kPrefix = "bytes=";
  // The prefix is compared byte for byte, so "Bytes=" is Invalid.
  if (header.substr(0, kPrefix.size()) != kPrefix) return RangeError::Invalid;
  std::string_view rest = header.substr(kPrefix.size());
  // Set when a well-formed item falls outside the content; it becomes an error only if no other
  // item yields a range.
  bool noOverlap = false;
  while (true) {
    const size_t comma = rest.find(',');
    // With no comma, substr takes the rest. Empty items, as in "bytes=0-1,,5-9", are skipped.
    const std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) {
      const size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeError::Invalid;
      const std::string_view first = trim(item.substr(0, dash));
      const std::string_view last = trim(item.substr(dash + 1));
      if (first.empty()) {
        // A suffix: the final `last` bytes.
        const std::optional<uint64_t> count = parseNumber(last);
        if (!count) return RangeError::Invalid;
        if (*count == 0) {
          noOverlap = true;
        } else {
          // The count is capped at the size: with 100 bytes, "-30" gives {70,30} and "-500" gives
          // {0,100}. Empty content makes n zero.
          const uint64_t n = *count > size ? size : *count;
          if (n == 0)
            noOverlap = true;
          else
            ranges.push_back(ByteRange{size - n, n});
        }
      } else {
        const std::optional<uint64_t> start = parseNumber(first);
        if (!start) return RangeError::Invalid;
        // A start at or beyond the end selects nothing; with 100 bytes, "100-" and "150-200" only
        // mark noOverlap.
        if (*start >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          ranges.push_back(ByteRange{*start, size - *start});
        } else {
          const std::optional<uint64_t> end = parseNumber(last);
          if (!end || *end < *start) return RangeError::Invalid;
          // A last byte beyond the content is clamped: with 100 bytes, "90-200" gives {90,10}.
          const uint64_t clamped = *end >= size ? size - 1 : *end;
          ranges.push_back(ByteRange{*start, clamped - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // With 100 bytes, "bytes=200-" is NoOverlap, while "bytes=" alone yields an empty list.
  if (noOverlap && ranges.empty()) return RangeError::NoOverlap;
  return ranges;
}

std::string contentRange(const ByteRange& range, uint64_t size) {
  // The last byte is start+length-1, so length must be at least 1, as every range from parseRange
  // is: {70,30} of 100 gives "bytes 70-99/100".
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

MultipartLayout layoutMultipart(const std::vector<ByteRange>& ranges, std::string_view contentType,
                                uint64_t size, std::string_view boundary) {
  MultipartLayout layout;
  layout.heads.reserve(ranges.size());
  for (const ByteRange& range : ranges) {
    // Only later heads begin with CRLF, which ends the previous range's bytes.
    std::string head = layout.heads.empty() ? "--" : "\r\n--";
    head.append(boundary).append("\r\n");
    head.append("Content-Range: ").append(contentRange(range, size)).append("\r\n");
    head.append("Content-Type: ").append(contentType).append("\r\n\r\n");
    // The size counts each head and its range's bytes; the tail is added after the loop.
    layout.bodySize += head.size() + range.length;
    layout.heads.push_back(std::move(head));
  }
  // The tail ends the last range's bytes and closes the body with the boundary followed by "--".
  layout.tail = "\r\n--";
  layout.tail.append(boundary).append("--\r\n");
  layout.bodySize += layout.tail.size();
  return layout;
}

std::string randomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string boundary;
  boundary.reserve(60);
  // Each 32-bit draw gives eight hex digits, four bits each from the low end, so 60 digits take
  // eight draws, the last one used only for four digits.
  while (boundary.size() < 60) {
    uint32_t bits = device();
    for (int k = 0; k < 8 && boundary.size() < 60; ++k, bits >>= 4) boundary += kHex[bits & 15];
  }
  return boundary;
}

}  // namespace static_tree
