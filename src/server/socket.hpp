#pragma once
// A connection's socket, tied to the event loop of one thread.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <utility>

namespace server {

// How many connections a loop has open, counted by their sockets from adopt() to their close, so
// that the listener can give new connections to the loops that hold fewest.
using OpenCount = std::atomic<std::size_t>;

class Socket
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type> {
 public:
  using basic_stream_socket::basic_stream_socket;
  Socket(Socket&& other) noexcept
      : basic_stream_socket(std::move(other)), open_(std::exchange(other.open_, nullptr)) {}
  Socket& operator=(Socket&& other) noexcept {
    uncount();
    basic_stream_socket::operator=(std::move(other));
    open_ = std::exchange(other.open_, nullptr);
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { uncount(); }

  // Closes the socket, which leaves its loop's count.
  void close(boost::system::error_code& ec) {
    uncount();
    basic_stream_socket::close(ec);
  }

  // Takes over `handle`, a connection the system has just accepted, non-blocking already
  // (platform::acceptConnection). Asio is told what it would otherwise spend calls on: that the
  // socket needs no switch to non-blocking mode, and that no other descriptor shares it, so that
  // closing it leaves the event loop's set by itself, without a call to remove it first. The handle
  // is closed if Asio cannot take it.
  // The connection counts in `open` until it closes.
  boost::system::error_code adopt(const boost::asio::ip::tcp& protocol, native_handle_type handle,
                                  OpenCount& open);

 private:
  void uncount() {
    if (open_ != nullptr) std::exchange(open_, nullptr)->fetch_sub(1, std::memory_order_relaxed);
  }

  OpenCount* open_ = nullptr;  // the count this socket is in, until it closes
};

}  // namespace server
