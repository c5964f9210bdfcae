#pragma once
// How long the server waits after a failed accept before trying again.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace server {

// The wait after one more consecutive failure: 5 ms at first, then doubled, at most 1 s.
// `previous` is zero after a successful accept.
std::chrono::milliseconds nextAcceptWait(std::chrono::milliseconds previous);

// A wait as the log writes it: "5ms", "320ms", "1s".
std::string formatWait(std::chrono::milliseconds wait);

// One run of accept failures, shared by every loop that accepts: whichever loop meets a failure,
// the waits grow in one sequence, each is logged once, and every loop that fails meanwhile waits
// out the same wait. Safe from any thread.
class AcceptBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  struct Wait {
    Clock::time_point until;              // when to try again
    std::chrono::milliseconds length{0};  // the wait this failure began, or 0 when it joined one
  };
  // After a temporary failure at `now`: until when to wait; a failure that begins a wait (not one
  // met while another loop's wait runs) says how long, for its caller to log.
  Wait failed(Clock::time_point now);
  // After an accept that worked: the next failure begins a new run at the shortest wait.
  void succeeded() {
    if (failing_.load(std::memory_order_relaxed)) reset();
  }

 private:
  void reset();

  std::atomic<bool> failing_{false};  // a run is on: lets succeeded() skip the lock otherwise
  std::mutex mutex_;
  std::chrono::milliseconds wait_{0};
  Clock::time_point until_{};
};

}  // namespace server
