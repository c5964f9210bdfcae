#include "platform/console.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/clock.hpp"

namespace platform {
namespace {

void writeAll(int fd, std::string_view bytes) {
#ifdef _WIN32
  // Standard handles start in text mode, which would write each "\n" as "\r\n".
  ::_setmode(fd, _O_BINARY);
#endif
  // A short write on a pipe or terminal is rare but legal; finish the line rather than cut it.
  while (!bytes.empty()) {
#ifdef _WIN32
    const int n = ::_write(fd, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
#endif
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failure to write a report
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeStdout(std::string_view bytes) {
  writeAll(1, bytes);
}
void writeStderr(std::string_view bytes) {
  writeAll(2, bytes);
}

void logLine(std::string_view message) {
  const std::tm local = calendarTime(std::time(nullptr), TimeZone::Local);
  char stamp[32];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line;
  line.reserve(n + message.size() + 1);
  line.append(stamp, n).append(message).push_back('\n');
  writeStderr(line);
}

}  // namespace platform
