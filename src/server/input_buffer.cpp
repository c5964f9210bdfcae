#include "server/input_buffer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "http/request_reader.hpp"

namespace server {
namespace {

// The most the buffer grows to: a whole head at its limit, and a read's worth after it.
constexpr std::size_t kMaxInput = http::kMaxHeadBytes + 64 * 1024;

}  // namespace

bool InputBuffer::grewLarge() {
  return std::exchange(grewLarge_, false);
}

void InputBuffer::release() {
  owned_.reset();
  data_ = nullptr;
  capacity_ = begin_ = end_ = 0;
}

void InputBuffer::consume(std::size_t n) {
  begin_ += n;
  if (begin_ == end_) release();
}

std::span<char> InputBuffer::threadBlock() {
  thread_local std::array<char, 16 * 1024> block;
  return block;
}

// Room for more bytes: the thread's block while nothing is pending, else as much again as is
// pending, up to a whole head.
std::span<char> InputBuffer::prepare() {
  if (empty() && !owned_) {
    data_ = threadBlock().data();
    capacity_ = threadBlock().size();
  }
  const std::size_t want = std::max(kMinRead, end_ - begin_);
  if (capacity_ - end_ < want) {
    if (begin_ > 0) {
      std::memmove(data_, data_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (capacity_ - end_ < want) reallocate(std::min(std::max(end_ + want, 2 * capacity_), kMaxInput));
  }
  return {data_ + end_, capacity_ - end_};
}

void InputBuffer::settle(bool stepDone) {
  if (stepDone && owned_ && capacity_ >= kLargeInput && size() < kLargeInput / 2)
    reallocate(std::max(kMinRead, size()));
  if (!owned_ && !empty()) reallocate(std::max(kMinRead, 2 * size()));
}

void InputBuffer::reallocate(std::size_t capacity) {
  auto block = std::make_unique_for_overwrite<char[]>(capacity);
  if (end_ > begin_) std::memcpy(block.get(), data_ + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  owned_ = std::move(block);
  data_ = owned_.get();
  capacity_ = capacity;
  if (capacity >= kLargeInput) grewLarge_ = true;
}

}  // namespace server
