#pragma once
// The bytes a connection received and has not taken yet, and the one rule about where they live.
//
// While a connection holds no bytes of its own, it reads into a block its thread owns, where a
// whole request is usually read and taken at once. Other connections of the thread use that block
// as soon as this one waits, so nothing may stay there across a suspension. The buffer keeps the
// rule itself: its bytes are only handed out inside pump(), which reads and offers them without
// waiting, and whatever is still pending when pump() returns has moved into a block of the
// connection's own. An idle connection holds no block at all.
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "server/progress.hpp"

namespace server {

// What one non-blocking read gave: Done with the bytes read (at least one), Again when there was
// nothing to read, Ended.
struct ReadResult {
  Progress status = Progress::Ended;
  std::size_t size = 0;
};

// What a step of taking bytes did with those offered to it.
struct TakeResult {
  std::size_t taken = 0;  // bytes taken from the front
  bool done = false;      // the step needs no more bytes
};

class InputBuffer {
 public:
  // Offers the pending bytes, even none, to `take` (a step may be done without any, as when a body
  // is too long to read) and, while it wants more, reads more with `read` and offers them again
  // (all of them: those it left, then the new ones). Both run at once, never waiting:
  // `read(std::span<char>) -> ReadResult`, `take(std::string_view) -> TakeResult`. Done when the
  // step is done, Again when nothing more can be read now (the caller waits for the socket, then
  // pumps again), Ended when the peer closed or the read failed.
  template <typename Read, typename Take>
  Progress pump(Read&& read, Take&& take) {
    Progress progress = Progress::Done;
    for (;;) {
      const TakeResult result = take(view());
      consume(result.taken);
      if (result.done) break;
      const ReadResult got = read(prepare());
      if (got.status != Progress::Done) {
        progress = got.status;
        break;
      }
      commit(got.size);
    }
    settle(progress == Progress::Done);
    return progress;
  }

  bool empty() const { return begin_ == end_; }
  // The pending bytes, valid until the next pump or release.
  std::size_t size() const { return end_ - begin_; }
  // Whether a block grew large (kLargeInput) since the last call.
  bool grewLarge();
  // Drops the pending bytes and any block.
  void release();

  // A block this large is worth handing back to the system once the connection lets go of it.
  static constexpr std::size_t kLargeInput = 256 * 1024;

 private:
  // Read into per call at least; a typical request fits.
  static constexpr std::size_t kMinRead = 512;

  std::string_view view() const { return {data_ + begin_, end_ - begin_}; }
  void consume(std::size_t n);
  std::span<char> prepare();
  void commit(std::size_t n) { end_ += n; }
  // Before pump returns: pending bytes leave the thread's block for one of their own, and once a
  // step is done, room a large head needed goes when what is pending is small again.
  void settle(bool stepDone);
  void reallocate(std::size_t capacity);
  static std::span<char> threadBlock();

  std::unique_ptr<char[]> owned_;  // the connection's own block, if it holds one
  char* data_ = nullptr;           // the block in use: owned_ or the thread's
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
  bool grewLarge_ = false;
};

}  // namespace server
