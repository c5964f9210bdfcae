#pragma once
// A blocking TCP client for talking raw HTTP to a server on the loopback address.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace server::testing {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline Socket openSocket() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started ? ::socket(AF_INET, SOCK_STREAM, 0) : kNoSocket;
}
inline void closeSocket(Socket s) {
  ::closesocket(s);
}
inline int pollOne(pollfd& p, int timeout) {
  return ::WSAPoll(&p, 1, timeout);
}
constexpr int kSendFlags = 0;
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline Socket openSocket() {
  return ::socket(AF_INET, SOCK_STREAM, 0);
}
inline void closeSocket(Socket s) {
  ::close(s);
}
inline int pollOne(pollfd& p, int timeout) {
  return ::poll(&p, 1, timeout);
}
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

class RawClient {
 public:
  explicit RawClient(unsigned short port) : fd_(openSocket()) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ == kNoSocket || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd_ != kNoSocket) closeSocket(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~RawClient() {
    if (fd_ != kNoSocket) closeSocket(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), kSendFlags);
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Everything the server sends until it closes the connection; stops early after `timeout`.
  std::string readAll(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string out;
    while (readSome(out, timeout) > 0) {
    }
    return out;
  }

  // Reads until `out` holds at least `size` bytes or the connection ends.
  std::string readAtLeast(size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::string out;
    while (out.size() < size && readSome(out, timeout) > 0) {
    }
    return out;
  }

  // Whether the server closed the connection within `timeout` (true) or kept it open.
  bool closedWithin(std::chrono::milliseconds timeout) {
    std::string ignored;
    return readSome(ignored, timeout) == 0;
  }

  // Closes so that the server sees a reset instead of an orderly end.
  void reset() {
    linger option{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    closeSocket(fd_);
    fd_ = kNoSocket;
  }

 private:
  // Bytes read (appended to `out`), 0 at the end of the stream, -1 on time-out or error.
  ssize_t readSome(std::string& out, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (pollOne(p, static_cast<int>(timeout.count())) != 1) return -1;
    char buf[65536];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    return n;
  }

  Socket fd_;
};

// Whether `text` has the shape of `pattern`, where '#' stands for any decimal digit and '?' for
// any character.
inline bool hasShape(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '#' ? !digit : pattern[i] != '?' && text[i] != pattern[i]) return false;
  }
  return true;
}

// Whether `value` is an IMF-fixdate such as "Sun, 06 Nov 1994 08:49:37 GMT".
inline bool isHttpDate(std::string_view value) {
  const auto oneOf = [](std::string_view names, std::string_view name) {
    const std::size_t at = names.find(name);
    return at != std::string_view::npos && at % 4 == 0;
  };
  return hasShape(value, "???, ## ??? #### ##:##:## GMT") &&
         oneOf("Mon Tue Wed Thu Fri Sat Sun", value.substr(0, 3)) &&
         oneOf("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", value.substr(8, 3));
}

// Replaces every well-formed Date header value by "DATE", so that responses compare exactly.
inline std::string maskDates(const std::string& response) {
  constexpr std::string_view field = "\r\nDate: ";
  constexpr std::size_t dateLength = 29;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = response.find(field, from)) != std::string::npos;) {
    const std::size_t value = at + field.size();
    out.append(response, from, value - from);
    const std::string_view rest = std::string_view(response).substr(value);
    if (isHttpDate(rest.substr(0, dateLength)) && rest.substr(dateLength).starts_with("\r\n")) {
      out += "DATE";
      from = value + dateLength;
    } else {
      from = value;
    }
  }
  out.append(response, from);
  return out;
}

}  // namespace server::testing
