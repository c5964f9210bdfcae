#include "platform/sockets.hpp"

#include <algorithm>
#include <thread>

#include "platform/cpu_quota.hpp"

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
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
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

bool eachLoopAccepts() {
  return true;
}

std::intptr_t shareListener(std::intptr_t listener) {
  // Each loop's event set holds its own handle: epoll registers a descriptor, not the socket.
  return ::fcntl(static_cast<int>(listener), F_DUPFD_CLOEXEC, 0);
}

// Finds the event set (epoll) that registered `listener`, through the kernel's account of each
// of the process's event sets, and registers it there again: exclusive, with its events data.
// Measured with fifteen loops, one connection at a time: 380 us of CPU per connection while every
// loop woke for each, against 73 us with one loop accepting for all.
bool wakeOneLoopPerConnection(std::intptr_t listener) {
  const int fd = static_cast<int>(listener);
  DIR* open = ::opendir("/proc/self/fd");
  if (open == nullptr) return false;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(open, ::closedir);
  while (const dirent* entry = ::readdir(dir.get())) {
    const int set = std::atoi(entry->d_name);
    char link[64] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (set <= 0 || ::readlink(path.c_str(), link, sizeof link - 1) <= 0 ||
        std::string_view(link) != "anon_inode:[eventpoll]")
      continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    // One line per registered descriptor: "tfd: FD events: HEX data: HEX ...".
    for (std::string word; info >> word;) {
      if (word != "tfd:") continue;
      int target = -1;
      std::string eventsWord, dataWord;
      unsigned long events = 0;
      unsigned long long data = 0;
      if (!(info >> target >> eventsWord >> std::hex >> events >> dataWord >> data >> std::dec)) return false;
      if (target != fd) continue;
      epoll_event again{};
      again.events =
          static_cast<std::uint32_t>((events & ~static_cast<unsigned long>(EPOLLPRI)) | EPOLLEXCLUSIVE);
      again.data.u64 = data;
      if (::epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr) != 0) break;  // not this set's after all: the next
      if (::epoll_ctl(set, EPOLL_CTL_ADD, fd, &again) == 0) return true;
      epoll_event before{};
      before.events = static_cast<std::uint32_t>(events);
      before.data.u64 = data;
      (void)::epoll_ctl(set, EPOLL_CTL_ADD, fd, &before);  // as it was
      return false;
    }
  }
  return false;
}

#else

// Elsewhere (Windows) the socket layer waits for a connection only by accepting it, so it accepts.
AcceptResult acceptConnection(std::intptr_t) {
  return AcceptResult{.status = AcceptResult::Status::Unsupported};
}

// A Windows socket belongs to one completion port, that is one loop's.
bool eachLoopAccepts() {
  return false;
}

std::intptr_t shareListener(std::intptr_t) {
  return -1;
}

bool wakeOneLoopPerConnection(std::intptr_t) {
  return false;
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
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  // Under a one-CPU quota over 14 cores, 14 loops measured 29 ms p99 (throttled in 148 of 152
  // periods) against 0.9 ms for one loop pinned: more loops than the quota use it up early in
  // each period and then all wait for the next.
  const unsigned quota = cgroupCpuLimit("");
  return quota == 0 ? cores : std::min(cores, quota);
#else
  return std::max(1u, std::thread::hardware_concurrency());
#endif
}

void ignoreBrokenPipe() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace platform
