#pragma once
// What the fuzz targets share: a failed check prints what broke and aborts, so that the fuzzer
// keeps the input and a replay in the test suite fails loudly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline void check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Reads a fuzz input as a sequence of small values; runs dry quietly (zeros and empty texts).
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  uint8_t byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    return v;
  }

  // A text of up to 255 bytes, its length given by the byte before it.
  std::string text() {
    // The length byte is taken first: in one expression with rest_.size() the order would be
    // the compiler's to choose, and GCC's would cut past the end.
    const uint8_t length = byte();
    const size_t n = std::min<size_t>(length, rest_.size());
    std::string out(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return out;
  }

  std::string_view remaining() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace fuzz
