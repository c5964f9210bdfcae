#include "descriptor/records.hpp"

#include <algorithm>
#include <cstring>

#include "platform/read_file.hpp"

namespace descriptor {

namespace {

// Decoded texts are few and short next to the descriptor: blocks of this size keep their count,
// and the room left unused in them, small.
constexpr std::size_t kBlockSize = 64 * 1024;

// How many apis are handed out between two releases of the descriptor's bytes: a few hundred
// kilobytes of them.
constexpr std::size_t kApisPerRelease = 1024;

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

XmlController* ControllerCursor::next() {
  std::vector<XmlController>& controllers = application_.Controllers.ControllerList;
  if (next_ > 0) {
    // Done with the one before: its memory goes back while what is built from it grows.
    XmlController& done = controllers[next_ - 1];
    apisSinceRelease_ += done.Apis.size();
    done.Apis = {};
    TextSources& texts = application_.Texts;
    if (apisSinceRelease_ >= kApisPerRelease && next_ < controllers.size() && texts.file != nullptr &&
        texts.descriptor.use_count() == 1) {
      releasedBefore_ = controllers[next_].Offset;
      texts.file->releaseBefore(releasedBefore_);
      apisSinceRelease_ = 0;
    }
  }
  if (next_ == controllers.size()) return nullptr;
  return &controllers[next_++];
}

}  // namespace descriptor
