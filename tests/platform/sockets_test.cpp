// TCP keep-alive probes as the platform layer sets them, and whether accepted connections take
// them from the listener (the server then sets nothing per connection).
#include "platform/sockets.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
