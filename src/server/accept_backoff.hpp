#pragma once
// How long the server waits after a failed accept before trying again.
#include <chrono>
#include <string>

namespace server {

// The wait after one more consecutive failure: 5 ms at first, then doubled, at most 1 s.
// `previous` is zero after a successful accept.
std::chrono::milliseconds nextAcceptWait(std::chrono::milliseconds previous);

// A wait as the log writes it: "5ms", "320ms", "1s".
std::string formatWait(std::chrono::milliseconds wait);

}  // namespace server
