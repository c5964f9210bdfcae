#pragma once
// One accepted connection, served until either side ends it.
#include "http/handler.hpp"
#include "server/socket.hpp"

namespace server {

// Reads the connection's requests in turn, has `root` answer each and sends the answers, until
// either side ends it; returns at once, the work going on in the socket's executor. `socket` is
// non-blocking already.
void startConnection(Socket socket, const http::Handler& root);

}  // namespace server
