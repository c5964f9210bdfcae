#include "descriptor/records.hpp"

#include <algorithm>
#include <cstring>

namespace descriptor {

namespace {

// Decoded texts are few and short next to the descriptor: blocks of this size keep their count,
// and the room left unused in them, small.
constexpr std::size_t kBlockSize = 64 * 1024;

}  // namespace

// The first text, an empty one, or one that needs a new block.
Text TextStore::keepElsewhere(std::string_view text) {
  if (text.empty()) return {};
  if (!blocks_) blocks_ = std::make_shared<Blocks>();
  Blocks& store = *blocks_;
  if (text.size() > store.left) {
    // A text larger than a block gets one of its own.
    const std::size_t size = std::max(text.size(), kBlockSize);
    store.blocks.push_back(std::unique_ptr<char[]>(new char[size]));
    store.next = store.blocks.back().get();
    store.left = size;
  }
  char* const copy = store.next;
  std::memcpy(copy, text.data(), text.size());
  store.next += text.size();
  store.left -= text.size();
  return Text(std::string_view(copy, text.size()));
}

}  // namespace descriptor
