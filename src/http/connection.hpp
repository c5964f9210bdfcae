#pragma once
// One accepted connection, served until either side ends it. Internal to the http library.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/handler.hpp"

namespace http {

// A connection's socket, tied to the event loop of one thread.
using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// Reads the connection's requests in turn, has `root` answer each and sends the answers, until
// either side ends it; returns at once, the work going on in the socket's executor.
void startConnection(Socket socket, const Handler& root);

}  // namespace http
