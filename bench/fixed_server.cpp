// The measuring ceiling for the HTTP benchmark: a single-threaded epoll server that answers every
// request with the same prepared response (a header block and the given file), written straight
// from memory. It parses nothing but the end of each header block and "Connection: close", so no
// real server can be faster on the same core; what it reaches is what the load generator allows.
//
//   fixed_server PORT BODY_FILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace {

struct Connection {
  std::string input;
  std::size_t pending = 0;  // complete requests not yet answered
  std::size_t offset = 0;   // bytes of the current response already sent
  bool closeAfter = false;  // the last request asked to close
};

bool asksClose(std::string_view block) {
  std::string lower(block);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower.find("\r\nconnection: close") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fixed_server PORT BODY_FILE\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  const std::string bytes = body.str();
  const std::string keep = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(bytes.size()) + "\r\n\r\n" + bytes;

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4096) != 0) {
    std::perror("listen");
    return 1;
  }
  const int poller = epoll_create1(0);
  epoll_event event{EPOLLIN, {.fd = listener}};
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  std::unordered_map<int, Connection> connections;
  char scratch[16384];
  epoll_event events[256];

  auto drop = [&](int fd) {
    close(fd);
    connections.erase(fd);
  };
  // Sends what is due; false once the connection is gone.
  auto flush = [&](int fd, Connection& c) {
    while (c.pending > 0) {
      const ssize_t n = send(fd, keep.data() + c.offset, keep.size() - c.offset, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN) break;
        drop(fd);
        return false;
      }
      c.offset += std::size_t(n);
      if (c.offset == keep.size()) {
        c.offset = 0;
        --c.pending;
      }
    }
    if (c.pending == 0 && c.closeAfter) {
      drop(fd);
      return false;
    }
    epoll_event e{EPOLLIN | EPOLLRDHUP | (c.pending > 0 ? EPOLLOUT : 0u), {.fd = fd}};
    epoll_ctl(poller, EPOLL_CTL_MOD, fd, &e);
    return true;
  };

  for (;;) {
    const int ready = epoll_wait(poller, events, 256, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (;;) {
          const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
          if (client < 0) break;
          setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          connections[client];
          epoll_event e{EPOLLIN | EPOLLRDHUP, {.fd = client}};
          epoll_ctl(poller, EPOLL_CTL_ADD, client, &e);
        }
        continue;
      }
      auto found = connections.find(fd);
      if (found == connections.end()) continue;
      Connection& c = found->second;
      if (events[i].events & EPOLLIN) {
        const ssize_t n = recv(fd, scratch, sizeof scratch, 0);
        if (n <= 0) {
          drop(fd);
          continue;
        }
        c.input.append(scratch, std::size_t(n));
        std::size_t end;
        while ((end = c.input.find("\r\n\r\n")) != std::string::npos) {
          c.closeAfter = c.closeAfter || asksClose(std::string_view(c.input).substr(0, end));
          c.input.erase(0, end + 4);
          ++c.pending;
        }
      }
      flush(fd, c);
    }
  }
}
