#pragma once
// Sending a response a slice per turn of the event loop: pieces in memory gathered into one
// write, large pieces that lie in a file straight from it. Nothing here waits: send() writes what
// the socket takes now and says what it must wait for otherwise; the connection waits.
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "http/response_writer.hpp"
#include "server/progress.hpp"
#include "server/socket.hpp"

namespace server {

class Sender {
 public:
  // Starts sending all of `writer`'s finished response: the head block with the buffered body,
  // then any body made while sending, a batch at a time.
  void start(http::BufferedResponseWriter& writer);
  // Starts sending `bytes` alone, which outlive the sending (an interim answer).
  void start(std::string_view bytes);
  // Starts sending `bytes` alone, kept here (an answer made for the occasion).
  void start(std::string&& bytes);

  // Writes a slice, or more while what follows may go in the same turn. Done once all went out;
  // Again when the socket has no room (waitsForRoom) or, a slice gone, the others have their turn
  // first; Ended when the connection failed (error). Called again after Again, it goes on.
  Progress send(Socket& socket);
  bool waitsForRoom() const { return waitsForRoom_; }
  const boost::system::error_code& error() const { return error_; }

 private:
  void startOver();
  Progress writeFromMemory(Socket& socket);
  Progress sendFromFile(Socket& socket, const http::Piece& piece);
  void advance(std::size_t n);

  http::BufferedResponseWriter* writer_ = nullptr;  // none: the bytes below
  std::string_view lasting_;
  std::string owned_;
  http::Piece alone_;  // those bytes, as the batch
  // The batch being sent and the place in it: piece_'s first offset_ bytes went.
  const http::Piece* pieces_ = nullptr;
  std::size_t count_ = 0, piece_ = 0, offset_ = 0;
  bool started_ = false;    // the writer's first batch was asked for
  bool copyPiece_ = false;  // the current piece lies in a file that cannot be sent from: copy it
  bool waitsForRoom_ = false;
  boost::system::error_code error_;
};

}  // namespace server
