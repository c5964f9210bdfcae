#include "server/accept_backoff.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(AcceptBackoff, DoublesFromFiveMillisecondsUpToOneSecond) {
  std::chrono::milliseconds wait{0};
  std::string seen;
  for (int i = 0; i < 10; ++i) {
    wait = server::nextAcceptWait(wait);
    seen += server::formatWait(wait) + " ";
  }
  EXPECT_EQ(seen, "5ms 10ms 20ms 40ms 80ms 160ms 320ms 640ms 1s 1s ");
}

// Three loops meet the same failure run: each wait is begun (and logged) once, the others join it,
// and a success starts the next run afresh.
TEST(AcceptBackoff, LoopsShareOneSequenceOfWaits) {
  server::AcceptBackoff backoff;
  const auto t0 = server::AcceptBackoff::Clock::time_point{} + 1h;
  struct Step {
    std::chrono::milliseconds at;  // since t0
    bool succeeded;                // an accept worked, rather than failed
    std::chrono::milliseconds begun;
    std::chrono::milliseconds until;
  };
  // Loop 1 begins the run, loops 2 and 3 join its wait; the first to try again begins the next
  // wait; once served again, a new run starts at the shortest wait.
  const Step steps[] = {
      {0ms, false, 5ms, 5ms},  {1ms, false, 0ms, 5ms},    {4ms, false, 0ms, 5ms}, {5ms, false, 10ms, 15ms},
      {5ms, false, 0ms, 15ms}, {15ms, false, 20ms, 35ms}, {36ms, true, 0ms, 0ms}, {40ms, false, 5ms, 45ms},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    if (step.succeeded) {
      backoff.succeeded();
      continue;
    }
    const server::AcceptBackoff::Wait wait = backoff.failed(t0 + step.at);
    EXPECT_EQ(wait.length, step.begun);
    EXPECT_EQ(wait.until - t0, step.until);
  }
}

}  // namespace
