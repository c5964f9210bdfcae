/*
 * Stamps each message with the local time and passes the finished line to the console in one call.
 */
#include "http/log.hpp"

#include <ctime>
#include <string>

#include "platform/console.hpp"

namespace http {

void logLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  // Reserved up front so that appending stamp, message and line feed allocates at most once.
  line.reserve(n + message.size() + 1);
  line.append(stamp, n).append(message).push_back('\n');
  platform::writeStderr(line);
}

}  // namespace http
