#pragma once
// Sending bytes of a file straight to a socket, without copying them through the program.
#include <cstddef>
#include <cstdint>
#include <system_error>

#include "platform/file_range.hpp"

namespace platform {

struct SendFileResult {
  enum class Status {
    Sent,         // `sent` bytes went out (at least one)
    WouldBlock,   // the socket has no room now: wait until it is writable
    Unsupported,  // the system or the file cannot be sent this way: copy the bytes instead
    Failed,       // `error` ended the send (the peer left, the file ended early)
  };
  Status status = Status::Failed;
  std::size_t sent = 0;
  std::error_code error;
};

// Sends up to `size` bytes of `file` to the non-blocking socket `socket` (the system's handle),
// once: a short send is no failure.
SendFileResult sendFile(std::intptr_t socket, FileRange file, std::size_t size);

}  // namespace platform
