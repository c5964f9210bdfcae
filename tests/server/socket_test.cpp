// Accepting a connection in one call and handing it to Asio as it is.
#include "server/socket.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "platform/sockets.hpp"
#include "raw_client.hpp"

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Status = platform::AcceptResult::Status;

TEST(AcceptedSocket, ComesNonBlockingAndAsioNeitherWaitsInReadsNorLosesReadiness) {
  asio::io_context loop;
  tcp::acceptor listener(loop, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  listener.non_blocking(true);
  const auto handle = static_cast<std::intptr_t>(listener.native_handle());
  const platform::AcceptResult none = platform::acceptConnection(handle);
  if (none.status == Status::Unsupported) GTEST_SKIP() << "the socket layer accepts on this system";
  EXPECT_EQ(none.status, Status::WouldBlock);

  server::testing::RawClient client(listener.local_endpoint().port());
  const platform::AcceptResult got = platform::acceptConnection(handle);
  ASSERT_EQ(got.status, Status::Accepted);
#ifndef _WIN32
  EXPECT_TRUE(::fcntl(static_cast<int>(got.socket), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(static_cast<int>(got.socket), F_GETFD) & FD_CLOEXEC);
#endif

  server::OpenCount open{0};
  server::Socket adopted(loop);
  ASSERT_FALSE(adopted.adopt(tcp::v4(), static_cast<server::Socket::native_handle_type>(got.socket), open));
  server::Socket socket(std::move(adopted));  // counted once, wherever it moves
  EXPECT_EQ(open, 1u);
  EXPECT_TRUE(socket.non_blocking());
  // Nothing has come: a read says so at once instead of waiting for the client.
  char byte = 0;
  boost::system::error_code ec;
  EXPECT_EQ(socket.read_some(asio::buffer(&byte, 1), ec), 0u);
  EXPECT_EQ(ec, asio::error::would_block);

  // What the client then sends wakes a wait in the loop.
  bool woke = false;
  socket.async_wait(tcp::socket::wait_read, [&](const boost::system::error_code& e) { woke = !e; });
  client.send("x");
  loop.run_for(std::chrono::seconds(10));
  ASSERT_TRUE(woke);
  EXPECT_EQ(socket.read_some(asio::buffer(&byte, 1), ec), 1u);
  EXPECT_EQ(byte, 'x');
  socket.close(ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(client.readAll(), "");  // the server's close reached the client
}

}  // namespace
