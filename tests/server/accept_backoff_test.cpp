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

}  // namespace
