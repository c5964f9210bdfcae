#pragma once
// The transport's one answer to "how far did that get", said the same way by every step that
// reads or writes without waiting: the input buffer, the head read, the sender. The system's own
// results (a read's error code, platform::SendFileResult) are turned into it where they are met.
namespace server {

enum class Progress {
  Done,   // the step is done
  Again,  // not now: the socket has nothing to read or no room, or the step gives way; the
          // caller waits and calls it again
  Ended,  // the peer closed or the connection failed
};

}  // namespace server
