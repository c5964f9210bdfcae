#pragma once
// The "Range" request header (unit "bytes") and the multipart/byteranges body that answers
// several ranges at once.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace file_server {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeError {
  Invalid,    // not "bytes=" or a malformed range
  NoOverlap,  // well formed, but no range lies within the content
};

// Walks the ranges of a "Range" header in the order given, one at a time, without storing them:
// ranges starting at or after `size` are skipped and ends beyond it are clamped; "-0" selects
// nothing.
class RangeCursor {
 public:
  RangeCursor(std::string_view header, uint64_t size);
  // The next range that lies within the content, or nothing at the end of the list or at a
  // malformed range.
  std::optional<ByteRange> next();
  // Once next() has returned nothing: the header's fault, if any. An empty header, or one that
  // lists no range at all, has none.
  std::optional<RangeError> error() const { return error_; }

 private:
  std::optional<std::optional<ByteRange>> parseItem(std::string_view item) const;

  std::string_view rest_;
  uint64_t size_;
  bool done_ = false;
  bool unsatisfiable_ = false;  // a range lay wholly outside the content
  uint64_t count_ = 0;
  std::optional<RangeError> error_;
};

// What a request's ranges come to, without holding them: how many, their total length, the first
// one, or the header's fault.
struct RangeSummary {
  std::optional<RangeError> error;
  uint64_t count = 0;
  uint64_t total = 0;
  ByteRange first;
};
RangeSummary summarizeRanges(std::string_view header, uint64_t size);

// "bytes FIRST-LAST/SIZE".
std::string contentRange(const ByteRange& range, uint64_t size);

// The multipart/byteranges body that answers several ranges, made part by part as it is sent:
// each part's head is written when the part goes out and the content is taken from `content`
// (with its place in a file, if it has one), which `owner` keeps alive where given. `rangeHeader` must
// outlive it. Its size is known from the start.
class MultipartBody final : public http::BodySource {
 public:
  MultipartBody(std::string_view rangeHeader, http::Piece content, std::string contentType,
                std::string boundary, std::shared_ptr<const std::string> owner = nullptr);
  uint64_t size() const { return size_; }
  void next(std::vector<http::Piece>& pieces, size_t budget) override;

 private:
  // Content of a range this small is copied next to its part's head, so that a run of small
  // parts leaves as one piece.
  static constexpr size_t kCopyAtMost = 512;

  void appendPartHead(std::string& out, const ByteRange& range, bool first) const;
  std::string closing() const;

  std::shared_ptr<const std::string> owner_;
  http::Piece content_;
  std::string contentType_;
  std::string boundary_;
  RangeCursor ranges_;
  uint64_t size_ = 0;
  bool started_ = false;
  bool finished_ = false;
  std::string scratch_;
};

// A fresh boundary of 60 random hexadecimal digits.
std::string randomBoundary();

}  // namespace file_server
