/*
 * Computes the growing waits between failed accepts and keeps one run of them under a mutex, so
 * that loops failing at the same time share a single wait.
 */
#include "server/accept_backoff.hpp"

#include <algorithm>

namespace server {

using namespace std::chrono_literals;

std::chrono::milliseconds nextAcceptWait(std::chrono::milliseconds previous) {
  // From zero the wait starts at 5 ms, then doubles: 5, 10, 20 … 640, and the next, 1280, is cut
  // to 1 s.
  return std::min<std::chrono::milliseconds>(previous == 0ms ? 5ms : previous * 2, 1s);
}

std::string formatWait(std::chrono::milliseconds wait) {
  if (wait >= 1s && wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
  return std::to_string(wait.count()) + "ms";
}

AcceptBackoff::Wait AcceptBackoff::failed(Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  failing_.store(true, std::memory_order_relaxed);
  if (now < until_) return Wait{.until = until_, .length = 0ms};
  wait_ = nextAcceptWait(wait_);
  until_ = now + wait_;
  return Wait{.until = until_, .length = wait_};
}

void AcceptBackoff::reset() {
  const std::lock_guard lock(mutex_);
  failing_.store(false, std::memory_order_relaxed);
  wait_ = 0ms;
  until_ = {};
}

}  // namespace server
