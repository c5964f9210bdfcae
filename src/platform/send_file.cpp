/*
 * On Linux, sends file bytes to a socket with one sendfile call, retrying only when a signal
 * interrupts it, and sorts the outcome into the four statuses; other hosts always answer
 * Unsupported, so the caller copies the bytes instead.
 */
#include "platform/send_file.hpp"

#ifdef __linux__
#include <sys/sendfile.h>
#include <sys/types.h>

#include <cerrno>
#endif

namespace platform {

#ifdef __linux__

SendFileResult sendFile(std::intptr_t socket, FileRange file, std::size_t size) {
  using Status = SendFileResult::Status;
  for (;;) {
    // A local copy: sendfile advances the offset it is given, while the caller's range stays as it
    // was.
    auto offset = static_cast<off_t>(file.offset);
    const ssize_t n = ::sendfile(static_cast<int>(socket), file.fd, &offset, size);
    if (n > 0) return SendFileResult{Status::Sent, static_cast<std::size_t>(n), {}};
    // The file ending early would mean it is not the image after all.
    if (n == 0) return SendFileResult{Status::Failed, 0, std::make_error_code(std::errc::io_error)};
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
        return SendFileResult{Status::WouldBlock, 0, {}};
      case EINVAL:
      case ENOSYS:
        return SendFileResult{Status::Unsupported, 0, {}};
      default:
        return SendFileResult{Status::Failed, 0, std::error_code(errno, std::system_category())};
    }
  }
}

#else

SendFileResult sendFile(std::intptr_t, FileRange, std::size_t) {
  return SendFileResult{SendFileResult::Status::Unsupported, 0, {}};
}

#endif

}  // namespace platform
