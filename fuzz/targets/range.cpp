// The Range header against content of any size: every range lies inside the content, and the
// multipart body made part by part is exactly as long as announced.
#include "check.hpp"
#include "file_server/byte_ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  // Small sizes are where the edges are; now and then a huge one.
  const uint8_t scale = in.byte();
  const uint64_t contentSize = scale & 0x80 ? in.u64() : in.byte();
  const std::string_view header = in.remaining();

  file_server::RangeCursor cursor(header, contentSize);
  std::vector<file_server::ByteRange> ranges;
  while (const std::optional<file_server::ByteRange> range = cursor.next()) ranges.push_back(*range);
  if (cursor.error()) return 0;
  uint64_t content = 0;
  for (const auto& r : ranges) {
    fuzz::check(r.length > 0, "a range is never empty");
    fuzz::check(r.start < contentSize && r.length <= contentSize - r.start,
                "a range lies inside the content");
    const std::string cr = file_server::contentRange(r, contentSize);
    fuzz::check(cr == "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) +
                          "/" + std::to_string(contentSize),
                "Content-Range names the range");
    content += r.length;
  }
  if (ranges.size() < 2 || contentSize > 4096) return 0;
  // The body made part by part has exactly the size announced up front, and its parts in order.
  const std::string file(static_cast<size_t>(contentSize), 'c');
  file_server::MultipartBody body(header, std::string_view(file), "text/plain", "b0undary");
  std::string made;
  std::vector<http::Piece> pieces;
  for (body.next(pieces, 1 + (scale & 0x7F) * 16u); !pieces.empty(); body.next(pieces, 4096))
    for (const http::Piece& piece : pieces) made.append(piece.bytes);
  fuzz::check(made.size() == body.size(), "the body has the size announced");
  fuzz::check(made.size() > content, "the body frames the ranges' bytes");
  fuzz::check(
      made.starts_with("--b0undary\r\nContent-Range: " + file_server::contentRange(ranges[0], contentSize)),
      "the first part comes first");
  fuzz::check(made.ends_with("\r\n--b0undary--\r\n"), "the body ends with the closing delimiter");
  return 0;
}
