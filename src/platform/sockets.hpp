#pragma once
// What the operating system decides about sockets and the process around them: accepting a
// connection, which failures of accept pass, which failures of binding mean a missing address
// family, the option that makes binding a taken port fail, TCP keep-alive probes, how many cores
// the process may use, and broken pipes.
#include <cstdint>

namespace platform {

// What one accept on a non-blocking listening socket gave.
struct AcceptResult {
  enum class Status {
    Accepted,     // `socket` is the new connection
    WouldBlock,   // no connection is waiting
    Failed,       // `error` is the system's number for the failure
    Unsupported,  // the system accepts otherwise: the caller's own socket layer does it
  } status = Status::Failed;
  std::intptr_t socket = -1;
  int error = 0;
};

// Accepts the next waiting connection on `listener`, in one call its socket non-blocking and kept
// from child processes. A connection that died while it waited is skipped for the next one.
AcceptResult acceptConnection(std::intptr_t listener);

// Whether every event loop can wait on the listening socket and accept from it itself (Linux);
// elsewhere one loop accepts for all.
bool eachLoopAccepts();

// A further handle on `listener` for one more event loop to wait on, kept from child processes;
// -1 when the system refuses one (no descriptor left).
std::intptr_t shareListener(std::intptr_t listener);

// Where every loop waits on the listening socket, makes the loop whose event set holds `listener`
// (one of the handles shareListener gave, or the first) one of those that the system wakes one
// at a time for a connection, rather than all of them. The socket layer registers the handle as
// shared; this registers it again with the same events data, as exclusive. False where that
// cannot be done: every waiting loop then wakes for each connection, and one takes it.
bool wakeOneLoopPerConnection(std::intptr_t listener);

// Accept failures that may pass: running out of descriptors or memory, an aborted handshake.
// `systemError` is the system's own number for the failure.
bool isTemporaryAcceptError(int systemError);

// Binding failures that mean the system lacks the address family (IPv6) rather than the port
// being unusable.
bool isMissingAddressFamily(int systemError);

// A socket option as level and name, for the socket layer to set to 1.
struct SocketOption {
  int level = 0;
  int name = 0;
};

// The option a listening socket sets so that binding a port another socket listens on fails,
// while a port left in TIME_WAIT can be bound again at once.
SocketOption exclusiveBindOption();

// TCP keep-alive probes, so that a connection whose client went away without a word (its machine
// gone, its network cut, its close lost) is found dead and closed, while a live client may stay
// idle as long as it likes: its system answers the probes. A dead peer is found within
// idle + count × interval = 30 s: Go's servers probe after 15 s of quiet too, and three probes
// five seconds apart ride out a lost packet or two without keeping a dead connection long.
struct KeepAlive {
  int idleSeconds = 15;     // quiet before the first probe
  int intervalSeconds = 5;  // between unanswered probes
  int probes = 3;           // unanswered probes that end the connection (fixed at 10 on older Windows)
  bool operator==(const KeepAlive&) const = default;
};

// Turns keep-alive probes of `settings` on for `socket` (a native handle); false when the system
// refused any part. Set on a listener, they pass to its connections where the system copies them
// (keepAliveCopiedOnAccept).
bool setKeepAlive(std::intptr_t socket, const KeepAlive& settings = {});

// The keep-alive probes `socket` has: all zero when they are off or the system does not tell.
KeepAlive keepAliveOf(std::intptr_t socket);

// Whether accepted connections take their keep-alive probes from the listener: Linux copies them
// (and tests/server checks it), which saves four system calls per connection.
constexpr bool keepAliveCopiedOnAccept() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

// The cores this process may run on, and on Linux no more than its CPU quota allows (see
// cgroupCpuLimit): more threads than that only take turns on them. At least 1.
unsigned usableCores();

// Makes writing to a connection the peer closed fail with an error instead of ending the process
// (a body sent from a file is not covered by the socket layer's own guard). Called once, at
// start-up.
void ignoreBrokenPipe();

}  // namespace platform
