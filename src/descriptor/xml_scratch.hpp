#pragma once
// The reader's buffer for the decoded attribute values of one tag (Scratch).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor/inlining.hpp"

namespace descriptor::xml {

// The decoded values of the tag being read, one after another. A buffer of its own rather than
// a string: it keeps sixteen bytes of room past its end, so that a run of a value is copied in
// whole blocks without a call. A value points into it as soon as it is complete (viewed()): a
// buffer left by growing that such views point into is kept until the next tag.
class Scratch {
 public:
  using Byte = unsigned char;

  std::size_t size() const { return size_; }
  std::string_view view(std::size_t offset, std::size_t size) const { return {bytes_.get() + offset, size}; }
  void viewed() { viewed_ = size_; }
  void clear() {
    size_ = 0;
    viewed_ = 0;
    if (!retired_.empty()) retired_.clear();
  }
  // Appends the bytes from `from` to `to`, in a buffer that may be read up to `end`.
  void append(const Byte* from, const Byte* to, const Byte* end) {
    const auto size = static_cast<std::size_t>(to - from);
    if (capacity_ - size_ < size + kRoom) grow(size + kRoom);
    char* const out = bytes_.get() + size_;
    // Whole blocks may write into the room past the end, and read past `to` while that is content.
    if (static_cast<std::size_t>(end - from) >= size + kRoom) {
      for (std::size_t i = 0; i < size; i += kRoom) std::memcpy(out + i, from + i, kRoom);
    } else {
      std::memcpy(out, from, size);
    }
    size_ += size;
  }
  // The same, and then the byte `then`.
  void append(const Byte* from, const Byte* to, const Byte* end, char then) {
    append(from, to, end);
    bytes_[size_++] = then;  // append left kRoom bytes of room
  }
  void push_back(char c) {
    if (capacity_ - size_ < kRoom) grow(kRoom);
    bytes_[size_++] = c;
  }

 private:
  static constexpr std::size_t kRoom = 16;

  // Makes room for `more` bytes past the end, at least doubling.
  APIDOC_NO_INLINE void grow(std::size_t more) {
    const std::size_t capacity = std::max(2 * capacity_, std::max<std::size_t>(size_ + more, 256));
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    if (viewed_ != 0) retired_.push_back(std::move(bytes_));
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> bytes_;
  std::vector<std::unique_ptr<char[]>> retired_;  // left by grow() during this tag
  std::size_t size_ = 0;
  std::size_t viewed_ = 0;  // bytes that complete values point into
  std::size_t capacity_ = 0;
};

}  // namespace descriptor::xml
