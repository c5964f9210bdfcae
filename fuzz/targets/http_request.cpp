// Raw bytes on one connection to an in-process server that serves a document and the compiled-in
// tree, as the program does: whatever arrives (pipelined, truncated, garbage), the server sends
// whole, well-formed responses and closes once the client has finished sending.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "check.hpp"
#include "file_server/file_server.hpp"
#include "http/document_handler.hpp"
#include "http/router.hpp"
#include "http_check.hpp"
#include "server/server.hpp"
#include "static_tree/get_file_system.hpp"

namespace {

// More than a response buffer, so that the document goes out by reference in pieces.
std::string document() {
  std::string doc = R"({"swagger":"2.0","info":{"title":")";
  doc.append(6000, 'd');
  return doc.append(R"("}})");
}

struct InProcessServer {
  http::Bs doc;
  std::unique_ptr<const static_tree::FileTree> tree =
      std::get<std::unique_ptr<const static_tree::FileTree>>(static_tree::getFileSystem(/*useOS=*/false));
  file_server::FileServer files{*tree};
  http::Router router;
  server::Server server{router};
  std::thread thread;

  InProcessServer() {
    doc.V = document();
    router.handle("/swagger.json", doc);
    router.handle("/", files);
    fuzz::check(!server.bind("127.0.0.1:0"), "the server binds a loopback port");
    thread = std::thread([this] { server.run(1); });
  }
  ~InProcessServer() {
    server.stop();
    thread.join();
  }
};

// Connects `fd` to the server. libFuzzer's alarm signal may interrupt a blocking connect, which
// then completes on its own; with the machine's local ports all in TIME_WAIT, connecting fails
// on our side, not the server's, until one frees up. Any other failure is the server's.
bool connectTo(int fd, const sockaddr_in& address) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno == EINTR || errno == EINPROGRESS || errno == EALREADY) {
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return true;
      errno = error;
      return false;
    }
    if (errno != EADDRNOTAVAIL) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

constexpr size_t kReadCap = 8 << 20;
constexpr auto kDeadline = std::chrono::seconds(20);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InProcessServer server;

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  fuzz::check(fd >= 0, "a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connectTo(fd, address);
  if (!connected) std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
  fuzz::check(connected, "connect");

  // Send and read at once: a pipelined run of requests may fill both directions.
  std::string out;
  size_t sent = 0;
  bool writeShut = false, reset = false;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    if (!writeShut && sent == size) {
      ::shutdown(fd, SHUT_WR);
      writeShut = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (writeShut ? 0 : POLLOUT)), 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    fuzz::check(left.count() > 0, "the server answers and closes in time");
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (p.revents & POLLOUT && !writeShut) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        sent += static_cast<size_t>(n);
      else if (errno != EAGAIN)
        writeShut = true;  // the server closed first
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > kReadCap) break;
      } else if (n == 0) {
        break;
      } else if (errno != EAGAIN) {
        reset = true;  // a close with our bytes unread: what was in flight may be lost
        break;
      }
    }
  }
  ::close(fd);

  const auto result = fuzz::checkHttpResponses(out, reset || out.size() > kReadCap);
  if (!result.ok) {
    std::fprintf(stderr, "%s\n--- received ---\n%.*s\n", result.problem.c_str(),
                 static_cast<int>(std::min<size_t>(out.size(), 4096)), out.data());
  }
  fuzz::check(result.ok, "the server sends well-formed responses");
  return 0;
}
