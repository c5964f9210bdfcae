#pragma once
// How a connection ends: at once, or lingering while the client may still send.
//
//   mustLinger   whether closing at once could cost the client the last response
//   closeNow     closes the socket
//   stopSending  the start of lingering: no more bytes go out
//   linger       reads what the client still sends for a short while, then closes
#include <boost/asio/awaitable.hpp>

#include "server/socket.hpp"

namespace server {

// Whether closing has to linger. `unread`: the client sent bytes the server has not read, or the
// last read filled all its room so more may be waiting. `mayHaveSentMore`: the client did not
// ask to close, or sent a body; whether more has come since is then asked of the system.
bool mustLinger(Socket& socket, bool unread, bool mayHaveSentMore);

// Closes the socket, ignoring failure.
void closeNow(Socket& socket);

// Stops sending; false when the socket failed, which is then closed.
bool stopSending(Socket& socket);

// Reads and drops what the client still sends, until it closes or a short while has passed, so
// that closing does not reset the connection before the client has read the last response;
// then closes the socket. After stopSending.
boost::asio::awaitable<void> linger(Socket& socket);

}  // namespace server
