#include "platform/sockets.hpp"

#include <algorithm>
#include <thread>

#ifdef _WIN32
// winsock2.h comes before windows.h, which would bring in the old Winsock.
// clang-format off
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
#else
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#endif

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#elif !defined(_WIN32)
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace platform {

#ifdef __linux__

AcceptResult acceptConnection(std::intptr_t listener) {
  using Status = AcceptResult::Status;
  for (;;) {
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return AcceptResult{.status = Status::Accepted, .socket = fd};
    switch (errno) {
      case EINTR:
      case ECONNABORTED:  // the client gave up while queued
      case EPROTO:
      // Network errors of the connection being accepted, which Linux reports here: the next
      // connection is unaffected.
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return AcceptResult{.status = Status::WouldBlock};
      default:
        return AcceptResult{.status = Status::Failed, .error = errno};
    }
  }
}

#else

// Elsewhere (Windows) the socket layer waits for a connection only by accepting it, so it accepts.
AcceptResult acceptConnection(std::intptr_t) {
  return AcceptResult{.status = AcceptResult::Status::Unsupported};
}

#endif

bool isTemporaryAcceptError(int systemError) {
  switch (systemError) {
#ifdef _WIN32
    // Winsock's own numbers for the same conditions.
    case WSAEMFILE:
    case WSAENOBUFS:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
#else
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
#endif
      return true;
    default:
      return false;
  }
}

bool isMissingAddressFamily(int systemError) {
  switch (systemError) {
#ifdef _WIN32
    case WSAEAFNOSUPPORT:
    case WSAEADDRNOTAVAIL:
    case WSAENOPROTOOPT:
    case WSAEINVAL:
    case WSAEPROTONOSUPPORT:
#else
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
    case ENOPROTOOPT:
    case EINVAL:
    case EPROTONOSUPPORT:
#endif
      return true;
    default:
      return false;
  }
}

SocketOption exclusiveBindOption() {
#ifdef _WIN32
  // With SO_REUSEADDR, Windows lets a second socket bind a port that is already listening; this
  // option makes binding a taken port fail instead, as it does elsewhere.
  return SocketOption{SOL_SOCKET, SO_EXCLUSIVEADDRUSE};
#else
  return SocketOption{SOL_SOCKET, SO_REUSEADDR};
#endif
}

#ifdef _WIN32

bool setKeepAlive(std::intptr_t socket, const KeepAlive& settings) {
  const auto handle = static_cast<SOCKET>(socket);
  // Idle time and interval in one call, on every Windows; the count where the system lets it be
  // set (Windows 10 1703 on), else it stays at 10.
  tcp_keepalive values{.onoff = 1,
                       .keepalivetime = static_cast<ULONG>(settings.idleSeconds) * 1000,
                       .keepaliveinterval = static_cast<ULONG>(settings.intervalSeconds) * 1000};
  DWORD returned = 0;
  const bool set = ::WSAIoctl(handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
                              nullptr, nullptr) == 0;
#ifdef TCP_KEEPCNT
  const DWORD probes = static_cast<DWORD>(settings.probes);
  ::setsockopt(handle, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes);
#endif
  return set;
}

KeepAlive keepAliveOf(std::intptr_t) {
  return KeepAlive{0, 0, 0};  // Windows does not tell the idle time and interval back
}

#else

bool setKeepAlive(std::intptr_t socket, const KeepAlive& settings) {
  const int fd = static_cast<int>(socket);
  const int on = 1;
  bool set = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
#ifdef TCP_KEEPIDLE
  set = set && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &settings.idleSeconds, sizeof(int)) == 0;
#elif defined(TCP_KEEPALIVE)
  set = set && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &settings.idleSeconds, sizeof(int)) == 0;
#endif
#ifdef TCP_KEEPINTVL
  set = set && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &settings.intervalSeconds, sizeof(int)) == 0;
  set = set && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &settings.probes, sizeof(int)) == 0;
#endif
  return set;
}

KeepAlive keepAliveOf(std::intptr_t socket) {
  const int fd = static_cast<int>(socket);
  int on = 0;
  socklen_t size = sizeof on;
  KeepAlive seen{0, 0, 0};
  if (::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size) != 0 || on == 0) return seen;
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL)
  size = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seen.idleSeconds, &size);
  size = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seen.intervalSeconds, &size);
  size = sizeof(int);
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &seen.probes, &size);
#endif
  return seen;
}

#endif

unsigned usableCores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

void ignoreBrokenPipe() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace platform
