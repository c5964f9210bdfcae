#pragma once
// Sending a response: the pieces in memory a slice per turn of the event loop, large pieces that
// lie in a file straight from it.
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

#include "http/response_writer.hpp"
#include "server/socket.hpp"

namespace server {

// Lets every other ready connection of `socket`'s event loop have its turn before going on.
boost::asio::awaitable<void> yieldTurn(Socket& socket);

// Sends all of `writer`'s finished response on `socket`: the head block with the buffered body,
// then any body made while sending, a batch at a time. The first `sent` bytes of it went out
// already (see writeAtOnce).
boost::asio::awaitable<boost::system::error_code> sendResponse(Socket& socket,
                                                               http::BufferedResponseWriter& writer,
                                                               std::size_t sent = 0);

// What writing a response at once did.
struct WrittenAtOnce {
  enum class Status {
    Whole,   // all of it went out
    Part,    // the socket took `sent` bytes, none when it was full; sendResponse sends the rest
    Later,   // nothing was tried: some of the response is not in memory; sendResponse sends it
    Failed,  // the connection failed: `error`
  } status = Status::Later;
  std::size_t sent = 0;
  boost::system::error_code error;
};

// Writes `writer`'s finished response, or its first slice, in one call and without waiting when
// all of it lies in memory, as sendResponse would in its first turn. A small response then costs
// no coroutine.
WrittenAtOnce writeAtOnce(Socket& socket, const http::BufferedResponseWriter& writer);

}  // namespace server
