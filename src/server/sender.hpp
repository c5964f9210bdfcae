#pragma once
// Sending a response: the pieces in memory a slice per turn of the event loop, large pieces that
// lie in a file straight from it.
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "http/response_writer.hpp"
#include "server/socket.hpp"

namespace server {

// Sends all of `writer`'s finished response on `socket`: the head block with the buffered body,
// then any body made while sending, a batch at a time.
boost::asio::awaitable<boost::system::error_code> sendResponse(Socket& socket,
                                                               http::BufferedResponseWriter& writer);

}  // namespace server
