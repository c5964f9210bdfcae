#include "server/input_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using server::InputBuffer;
using server::Progress;
using server::ReadResult;
using server::TakeResult;

// Reads that hand out `chunks` in turn, then would block.
struct ScriptedReads {
  std::vector<std::string> chunks;
  std::size_t next = 0;

  ReadResult operator()(std::span<char> room) {
    if (next == chunks.size()) return ReadResult{.status = Progress::Again};
    std::string& chunk = chunks[next];
    const std::size_t n = std::min(room.size(), chunk.size());
    std::memcpy(room.data(), chunk.data(), n);
    chunk.erase(0, n);
    if (chunk.empty()) ++next;
    return ReadResult{.status = Progress::Done, .size = n};
  }
};

// A step that takes everything up to and including `end` once it has arrived, as the request
// reader takes a head.
auto takeThrough(std::string_view end) {
  return [end](std::string_view pending) {
    const std::size_t at = pending.find(end);
    if (at == std::string_view::npos) return TakeResult{};
    return TakeResult{.taken = at + end.size(), .done = true};
  };
}

// What is pending, read out through a step that takes nothing and asks for nothing more.
std::string pendingOf(InputBuffer& input) {
  std::string seen;
  input.pump([](std::span<char>) { return ReadResult{.status = Progress::Again}; },
             [&](std::string_view pending) {
               seen = pending;
               return TakeResult{.done = true};
             });
  return seen;
}

// Another connection of the same thread filling the thread's block while this one waits.
void anotherConnectionReads() {
  InputBuffer other;
  ScriptedReads reads{{std::string(16 * 1024, '#')}};
  other.pump(reads, [](std::string_view) { return TakeResult{}; });
  other.release();
}

// After every pump, the pending bytes outlive another connection's use of the thread's block:
// the buffer moved them out of it before it returned.
TEST(InputBuffer, PendingBytesSurviveTheWaitThatFollowsAPump) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string end;  // what the step takes through
    Progress outcome;
    std::string pending;
  };
  const Case cases[] = {
      {"head_cut_short", {"GET / HTTP/1.1\r\nHo"}, "\r\n\r\n", Progress::Again, "GET / HTTP/1.1\r\nHo"},
      {"head_cut_over_two_reads",
       {"GET / HT", "TP/1.1\r\n"},
       "\r\n\r\n",
       Progress::Again,
       "GET / HTTP/1.1\r\n"},
      {"next_request_after_a_head",
       {"GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n"},
       "\r\n\r\n",
       Progress::Done,
       "GET /b HTTP/1.1\r\n"},
      {"next_request_after_a_body", {"bodybodyEND", "GET /c"}, "END", Progress::Done, ""},
      {"next_request_with_the_end_of_a_body", {"bodybodyENDGET /c"}, "END", Progress::Done, "GET /c"},
      {"nothing_left", {"GET / HTTP/1.1\r\n\r\n"}, "\r\n\r\n", Progress::Done, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputBuffer input;
    ScriptedReads reads{c.chunks};
    EXPECT_EQ(input.pump(reads, takeThrough(c.end)), c.outcome);
    anotherConnectionReads();
    EXPECT_EQ(pendingOf(input), c.pending);
  }
}

// Bytes pending from an earlier pump are offered first, before anything is read.
TEST(InputBuffer, OffersWhatIsPendingBeforeReading) {
  InputBuffer input;
  ScriptedReads first{{"GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"}};
  ASSERT_EQ(input.pump(first, takeThrough("\r\n\r\n")), Progress::Done);
  int reads = 0;
  std::string taken;
  const auto outcome = input.pump(
      [&](std::span<char>) {
        ++reads;
        return ReadResult{.status = Progress::Again};
      },
      [&](std::string_view pending) {
        taken = pending;
        return TakeResult{.taken = pending.size(), .done = true};
      });
  EXPECT_EQ(outcome, Progress::Done);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(taken, "GET /b HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(input.empty());
}

// A peer that leaves ends the pump; a head larger than the thread's block grows a block of the
// connection's own, which counts as large once it passes the mark.
TEST(InputBuffer, EndsWithThePeerAndGrowsForLargeHeads) {
  InputBuffer input;
  EXPECT_EQ(input.pump([](std::span<char>) { return ReadResult{.status = Progress::Ended}; },
                       takeThrough("\r\n\r\n")),
            Progress::Ended);

  const std::string large = "GET / HTTP/1.1\r\nX: " + std::string(300 * 1024, 'x') + "\r\n\r\n";
  ScriptedReads reads{{large}};
  EXPECT_EQ(input.pump(reads, takeThrough("\r\n\r\n")), Progress::Done);
  EXPECT_TRUE(input.empty());
  EXPECT_TRUE(input.grewLarge());
  EXPECT_FALSE(input.grewLarge());
}

}  // namespace
