/*
 * Parses a "bytes=" Range header lazily and builds the answers to it. RangeCursor takes one
 * comma-separated item per next() call, skipping or clamping items that fall outside the content,
 * and settles the header's fault only once the list ends. summarizeRanges and MultipartBody each
 * run their own cursor over the same header. MultipartBody walks the ranges once when built, to
 * total its size, and again in next() to emit heads and content in batches, so both walks must
 * produce the same heads byte for byte.
 */
#include "file_server/byte_ranges.hpp"

#include <optional>
#include <random>
#include <utility>

#include "text/ascii.hpp"
#include "text/hex.hpp"

namespace file_server {

RangeCursor::RangeCursor(std::string_view header, uint64_t size) : size_(size) {
  constexpr std::string_view kPrefix = "bytes=";
  // An absent header ends the walk at once with no fault, which summarizeRanges reports as zero
  // ranges and no error.
  if (header.empty()) {
    done_ = true;
  } else if (header.substr(0, kPrefix.size()) != kPrefix) {
    done_ = true;
    error_ = RangeError::Invalid;
  } else {
    rest_ = header.substr(kPrefix.size());
  }
}

std::optional<ByteRange> RangeCursor::next() {
  while (!done_) {
    const size_t comma = rest_.find(',');
    const std::string_view item = text::trimBlanks(rest_.substr(0, comma));
    if (comma == std::string_view::npos)
      done_ = true;
    else
      rest_.remove_prefix(comma + 1);
    // Empty items, as in "0-9,,20-29" or a trailing comma, are skipped rather than treated as
    // malformed.
    if (item.empty()) continue;
    // The outer optional is empty for a malformed item; the inner one is empty for a well-formed
    // item that lies outside the content.
    const std::optional<std::optional<ByteRange>> range = parseItem(item);
    if (!range) {
      done_ = true;
      error_ = RangeError::Invalid;
      return std::nullopt;
    }
    if (*range) {
      ++count_;
      return *range;
    }
    // An item outside the content is skipped but remembered, so a header whose every item misses
    // ends as NoOverlap.
    unsatisfiable_ = true;
  }
  // Invalid takes precedence. With size 100, "bytes=200-300" gives NoOverlap, while
  // "bytes=200-300,0-9" yields one range and no fault.
  if (!error_ && count_ == 0 && unsatisfiable_) error_ = RangeError::NoOverlap;
  return std::nullopt;
}

// One "first-last", "first-" or "-suffix": nothing when malformed, an empty range when it lies
// outside the content.
std::optional<std::optional<ByteRange>> RangeCursor::parseItem(std::string_view item) const {
  const size_t dash = item.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first = text::trimBlanks(item.substr(0, dash));
  const std::string_view last = text::trimBlanks(item.substr(dash + 1));
  if (first.empty()) {
    // A suffix: the final `last` bytes.
    const std::optional<uint64_t> count = text::parseDecimal(last);
    if (!count) return std::nullopt;
    // A suffix longer than the content selects all of it: size 100 and "-500" give {0, 100}; "-0"
    // gives nothing.
    const uint64_t n = *count > size_ ? size_ : *count;
    if (n == 0) return std::optional<ByteRange>();
    return ByteRange{size_ - n, n};
  }
  const std::optional<uint64_t> start = text::parseDecimal(first);
  if (!start) return std::nullopt;
  // A start at or past the end is unsatisfiable, e.g. "100-" on 100 bytes; with empty content
  // every item lands here.
  if (*start >= size_) return std::optional<ByteRange>();
  if (last.empty()) return ByteRange{*start, size_ - *start};
  const std::optional<uint64_t> end = text::parseDecimal(last);
  // A reversed range such as "9-5" is malformed, not unsatisfiable.
  if (!end || *end < *start) return std::nullopt;
  // start < size_ holds here, so size_ - 1 cannot underflow: size 100 and "90-500" give {90, 10}.
  const uint64_t clamped = *end >= size_ ? size_ - 1 : *end;
  return ByteRange{*start, clamped - *start + 1};
}

RangeSummary summarizeRanges(std::string_view header, uint64_t size) {
  RangeSummary summary;
  RangeCursor cursor(header, size);
  while (const std::optional<ByteRange> range = cursor.next()) {
    // The post-increment stores only the first range returned.
    if (summary.count++ == 0) summary.first = *range;
    summary.total += range->length;
  }
  summary.error = cursor.error();
  return summary;
}

std::string contentRange(const ByteRange& range, uint64_t size) {
  // LAST is inclusive: {start 90, length 10} of 100 bytes gives "bytes 90-99/100".
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
         std::to_string(size);
}

MultipartBody::MultipartBody(std::string_view rangeHeader, http::Piece content, std::string contentType,
                             std::string boundary, std::shared_ptr<const std::string> owner)
    : owner_(std::move(owner)),
      content_(content),
      contentType_(std::move(contentType)),
      boundary_(std::move(boundary)),
      ranges_(rangeHeader, content.bytes.size()) {
  // A first walk over the ranges counts the body; the parts themselves are made as they are sent.
  RangeCursor cursor(rangeHeader, content.bytes.size());
  // The first part has no leading CRLF, exactly as in next(), so the total matches what is later
  // sent.
  bool first = true;
  while (const std::optional<ByteRange> range = cursor.next()) {
    scratch_.clear();
    appendPartHead(scratch_, *range, first);
    size_ += scratch_.size() + range->length;
    first = false;
  }
  size_ += closing().size();
  scratch_.clear();
}

std::string MultipartBody::closing() const {
  return "\r\n--" + boundary_ + "--\r\n";
}

void MultipartBody::appendPartHead(std::string& out, const ByteRange& range, bool first) const {
  // A later part's leading CRLF also ends the previous part's content.
  out.append(first ? "--" : "\r\n--").append(boundary_).append("\r\n");
  out.append("Content-Range: ").append(contentRange(range, content_.bytes.size())).append("\r\n");
  out.append("Content-Type: ").append(contentType_).append("\r\n\r\n");
}

void MultipartBody::next(std::vector<http::Piece>& pieces, size_t budget) {
  pieces.clear();
  if (finished_) return;
  // Part heads, and the content of small ranges, are written into one buffer that the next call
  // reuses; it is reserved first, so that views into it stay put while it fills. Runs of small
  // parts thus leave as one piece; a large range's content is taken by reference.
  const size_t headroom = 256 + boundary_.size() + contentType_.size() + kCopyAtMost;
  scratch_.clear();
  // Each round below needs at most one head plus kCopyAtMost bytes or the closing, all within
  // headroom, so the reserve keeps the buffer from reallocating under views already taken.
  scratch_.reserve(budget + headroom);
  size_t run = 0;  // where the piece being written into the buffer starts
  // Emits the bytes written since `run` as one piece and starts a new run.
  const auto endRun = [&] {
    if (scratch_.size() > run)
      pieces.emplace_back(std::string_view(scratch_.data() + run, scratch_.size() - run));
    run = scratch_.size();
  };
  size_t taken = 0;
  while (taken < budget && scratch_.capacity() - scratch_.size() >= headroom) {
    const size_t before = scratch_.size();
    const std::optional<ByteRange> range = ranges_.next();
    if (!range) {
      scratch_.append(closing());
      finished_ = true;
      break;
    }
    appendPartHead(scratch_, *range, !started_);
    started_ = true;
    const http::Piece bytes =
        content_.sub(static_cast<size_t>(range->start), static_cast<size_t>(range->length));
    if (bytes.bytes.size() <= kCopyAtMost) {
      scratch_.append(bytes.bytes);
    } else {
      // The run is closed first so that this part's head goes out before its content.
      endRun();
      pieces.push_back(bytes);
    }
    // Content taken by reference counts against the budget too, so a call may overshoot it by one
    // part: one 1 MB range ends the call after that part.
    taken += scratch_.size() - before + (bytes.bytes.size() > kCopyAtMost ? bytes.bytes.size() : 0);
  }
  endRun();
}

std::string randomBoundary() {
  std::random_device device;
  std::string boundary;
  boundary.reserve(60);
  while (boundary.size() < 60) {
    // Each draw yields eight digits, shifting four bits per digit; the eighth draw is cut to four
    // digits to make 60.
    uint32_t bits = device();
    for (int k = 0; k < 8 && boundary.size() < 60; ++k, bits >>= 4)
      boundary += text::hexDigit(bits, text::HexCase::Lower);
  }
  return boundary;
}

}  // namespace file_server
