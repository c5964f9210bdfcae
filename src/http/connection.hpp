#pragma once
// One accepted connection, served until either side ends it. Internal to the http library.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/handler.hpp"

namespace http {

// Reads the connection's requests in turn, has `root` answer each and sends the answers.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Handler& root);

}  // namespace http
