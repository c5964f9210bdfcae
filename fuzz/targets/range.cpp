// The Range header against content of any size: every range lies inside the content, and the
// multipart layout counts exactly the bytes it frames.
#include "check.hpp"
#include "static_tree/byte_ranges.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteReader in(data, size);
  // Small sizes are where the edges are; now and then a huge one.
  const uint8_t scale = in.byte();
  const uint64_t contentSize = scale & 0x80 ? in.u64() : in.byte();
  const std::string_view header = in.remaining();

  const auto parsed = static_tree::parseRange(header, contentSize);
  if (!std::holds_alternative<std::vector<static_tree::ByteRange>>(parsed)) return 0;
  const auto& ranges = std::get<std::vector<static_tree::ByteRange>>(parsed);
  uint64_t content = 0;
  for (const auto& r : ranges) {
    fuzz::check(r.length > 0, "a range is never empty");
    fuzz::check(r.start < contentSize && r.length <= contentSize - r.start,
                "a range lies inside the content");
    const std::string cr = static_tree::contentRange(r, contentSize);
    fuzz::check(cr == "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) +
                          "/" + std::to_string(contentSize),
                "Content-Range names the range");
    content += r.length;
  }
  if (ranges.size() < 2 || ranges.size() > 64) return 0;
  const auto layout = static_tree::layoutMultipart(ranges, "text/plain", contentSize, "b0undary");
  fuzz::check(layout.heads.size() == ranges.size(), "one head per range");
  uint64_t framing = layout.tail.size();
  for (const auto& head : layout.heads) framing += head.size();
  fuzz::check(layout.bodySize == framing + content, "the body size counts framing and content");
  return 0;
}
