#pragma once
// Parking: between requests a connection is only its socket and a 64-byte read, or a wait when
// its last read found nothing (as before a new one's request); it wakes into serveWhatCame.
//
//   IdleConnection   what a parked connection holds
//   park             from the end of an exchange to the parked read or wait
//   serveWhatCame    what a woken connection does (connection.cpp)
#include <array>
#include <cstddef>

#include "http/handler.hpp"
#include "server/socket.hpp"

namespace server {

// A connection between requests holds only this: its socket, whether the last request had a body
// (some clients send a stray line end after one), and room for the next request's first bytes.
struct IdleConnection {
  Socket socket;
  bool afterBody = false;
  // The last read found nothing to read: waiting needs no read of its own then, and the request
  // that comes is read whole at once.
  bool drained = false;
  // The last response was small enough to go out at once: the client answers it soon.
  bool answeredSmall = false;
  // The first bytes of the next request: a typical request from a program fits, so waiting for it
  // and reading it is one step, with no extra call to the system to arm the wait.
  std::array<char, 64> first{};
  std::size_t firstSize = 0;
};

// Waits until the client sends something, holding nothing but the socket and a few bytes
// meanwhile: an idle keep-alive connection costs no read buffer and no coroutine. The client
// gone, the socket closes.
void park(IdleConnection&& idle, const http::Handler& root);

// Serves what the client of a woken (or new) connection has sent, then parks or ends it.
void serveWhatCame(IdleConnection&& idle, const http::Handler& root);

}  // namespace server
