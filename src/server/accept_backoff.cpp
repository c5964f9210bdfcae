#include "server/accept_backoff.hpp"

#include <algorithm>

namespace server {

using namespace std::chrono_literals;

std::chrono::milliseconds nextAcceptWait(std::chrono::milliseconds previous) {
  return std::min<std::chrono::milliseconds>(previous == 0ms ? 5ms : previous * 2, 1s);
}

std::string formatWait(std::chrono::milliseconds wait) {
  if (wait >= 1s && wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + "s";
  return std::to_string(wait.count()) + "ms";
}

}  // namespace server
