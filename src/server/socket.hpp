#pragma once
// A connection's socket, tied to the event loop of one thread.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace server {

class Socket
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type> {
 public:
  using basic_stream_socket::basic_stream_socket;

  // Takes over `handle`, a connection the system has just accepted, non-blocking already
  // (platform::acceptConnection). Asio is told what it would otherwise spend calls on: that the
  // socket needs no switch to non-blocking mode, and that no other descriptor shares it, so that
  // closing it leaves the event loop's set by itself, without a call to remove it first. The handle
  // is closed if Asio cannot take it.
  boost::system::error_code adopt(const boost::asio::ip::tcp& protocol, native_handle_type handle);
};

}  // namespace server
