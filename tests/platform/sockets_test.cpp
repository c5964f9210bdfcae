// TCP keep-alive probes as the platform layer sets them, and whether accepted connections take
// them from the listener (the server then sets nothing per connection).
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#ifdef __linux__
#include <sys/epoll.h>
#endif

namespace {

// A socket's descriptor, closed at the end of its scope.
struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(KeepAlive, SetAsAskedAndTakenOnAcceptWhereTheSystemCopiesIt) {
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_GE(listener.fd, 0);
  EXPECT_EQ(platform::keepAliveOf(listener.fd), (platform::KeepAlive{0, 0, 0}));  // off at first
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ASSERT_EQ(::listen(listener.fd, 4), 0);
  ASSERT_TRUE(platform::setKeepAlive(listener.fd));
  EXPECT_EQ(platform::keepAliveOf(listener.fd), platform::KeepAlive{});

  Fd client(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const platform::AcceptResult accepted = platform::acceptConnection(listener.fd);
  ASSERT_EQ(accepted.status, platform::AcceptResult::Status::Accepted);
  Fd connection(static_cast<int>(accepted.socket));
  EXPECT_EQ(platform::keepAliveOf(connection.fd) == platform::KeepAlive{},
            platform::keepAliveCopiedOnAccept());

  // Other settings on a connection of its own.
  const platform::KeepAlive other{.idleSeconds = 40, .intervalSeconds = 7, .probes = 2};
  ASSERT_TRUE(platform::setKeepAlive(client.fd, other));
  EXPECT_EQ(platform::keepAliveOf(client.fd), other);
}

#ifdef __linux__
// What an event set holds for `fd`, as the kernel accounts for it: "events HEX data HEX".
std::string registration(int set, int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(set));
  for (std::string word; info >> word;) {
    if (word != "tfd:") continue;
    int target = -1;
    std::string eventsWord, events, dataWord, data;
    info >> target >> eventsWord >> events >> dataWord >> data;
    if (target == fd) return events + " " + data;
  }
  return "";
}

// Two loops' event sets hold two handles on one listener, as the socket layer registers them
// (shared, edge-triggered, with its record's address as data): after the call each holds its
// handle as exclusive, with the same data, and a handle no set holds is refused.
TEST(WakeOneLoopPerConnection, RegistersEachHandleAgainAsExclusive) {
  Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.fd, 16), 0);
  Fd second(static_cast<int>(platform::shareListener(listener.fd)));
  ASSERT_GE(second.fd, 0);
  Fd setA(::epoll_create1(EPOLL_CLOEXEC)), setB(::epoll_create1(EPOLL_CLOEXEC));
  const auto add = [](int set, int fd, std::uint64_t data) {
    epoll_event shared{};
    shared.events = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLPRI | EPOLLET;
    shared.data.u64 = data;
    return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &shared);
  };
  ASSERT_EQ(add(setA.fd, listener.fd, 0xa1a1), 0);
  ASSERT_EQ(add(setB.fd, second.fd, 0xb2b2), 0);
  EXPECT_EQ(registration(setA.fd, listener.fd), "8000001b a1a1");

  EXPECT_TRUE(platform::wakeOneLoopPerConnection(listener.fd));
  EXPECT_TRUE(platform::wakeOneLoopPerConnection(second.fd));
  // EPOLLEXCLUSIVE (1 << 28) in place of EPOLLPRI, which it may not be combined with.
  EXPECT_EQ(registration(setA.fd, listener.fd), "90000019 a1a1");
  EXPECT_EQ(registration(setB.fd, second.fd), "90000019 b2b2");

  Fd unregistered(::socket(AF_INET, SOCK_STREAM, 0));
  EXPECT_FALSE(platform::wakeOneLoopPerConnection(unregistered.fd));
}
#endif

}  // namespace
