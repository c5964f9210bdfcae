#include "server/sender.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>
#include <vector>

#include "platform/send_file.hpp"
#include "server/asio.hpp"

namespace server {
namespace {

// A response goes out at most this many bytes per turn of the event loop. Handing the system a
// whole large body at once lets a few connections fill their socket buffers with megabytes while
// the others wait; with 1,000 clients of a 1 MB body that more than doubled the slowest responses
// and lowered throughput. Slices of 256 KiB cost about a fifth less time per 1.1 MB body than
// slices of 64 KiB, at the same rates.
constexpr std::size_t kWriteSlice = 256 * 1024;
// Pieces that lie in a file are sent from it from this size on: for a small one, copying costs
// less than a call of its own.
constexpr std::size_t kFromFileSize = 16 * 1024;

bool sendsFromFile(const http::Piece& piece) {
  return piece.file && piece.bytes.size() >= kFromFileSize;
}

// A slice of the pieces' bytes in memory, from `offset` into the first, as one list of buffers
// for a gathered write, up to the first piece sent from its file (past the first) or kWriteSlice
// bytes. A response rarely has more than a few pieces, so their list lives on the stack.
class Gathered {
 public:
  Gathered(std::span<const http::Piece> pieces, std::size_t offset) {
    std::size_t run = 1;
    while (run < pieces.size() && !sendsFromFile(pieces[run])) ++run;
    asio::const_buffer* out = few_.data();
    if (run > few_.size()) {
      many_.resize(run);
      out = many_.data();
    }
    std::size_t budget = kWriteSlice, i = 0;
    end_ = offset;
    for (; i < run && budget > 0; ++i) {
      const std::string_view bytes = pieces[i].bytes.substr(i == 0 ? offset : 0, budget);
      out[i] = asio::const_buffer(bytes.data(), bytes.size());
      budget -= bytes.size();
      bytes_ += bytes.size();
      end_ = (i == 0 ? offset : 0) + bytes.size();
    }
    count_ = i;
    buffers_ = std::span<const asio::const_buffer>(out, count_);
  }
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;
  std::span<const asio::const_buffer> buffers() const { return buffers_; }
  // All the bytes gathered, and where they end: in the last piece gathered, at end().
  std::size_t bytes() const { return bytes_; }
  std::size_t lastPiece() const { return count_ - 1; }
  std::size_t end() const { return end_; }

 private:
  std::array<asio::const_buffer, 8> few_;
  std::vector<asio::const_buffer> many_;
  std::span<const asio::const_buffer> buffers_;
  std::size_t count_ = 0, bytes_ = 0, end_ = 0;
};

}  // namespace

void Sender::start(http::BufferedResponseWriter& writer) {
  startOver();
  writer_ = &writer;
}

void Sender::start(std::string_view bytes) {
  startOver();
  owned_.clear();
  lasting_ = bytes;
}

void Sender::start(std::string&& bytes) {
  startOver();
  lasting_ = {};
  owned_ = std::move(bytes);
}

void Sender::startOver() {
  writer_ = nullptr;
  pieces_ = nullptr;
  count_ = piece_ = offset_ = 0;
  started_ = copyPiece_ = waitsForRoom_ = false;
  error_.clear();
}

Progress Sender::send(Socket& socket) {
  waitsForRoom_ = false;
  if (writer_ == nullptr) {
    // The bytes alone are a batch of one piece, made here, since the sender may have moved.
    alone_ = http::Piece(owned_.empty() ? lasting_ : std::string_view(owned_));
    pieces_ = &alone_;
    count_ = 1;
  }
  for (;;) {
    if (piece_ == count_) {
      // The writer has no more after its wire unless a source makes some while sending.
      if (writer_ == nullptr || (started_ && pieces_ == writer_->wire().data() && !writer_->endsWithSource()))
        return Progress::Done;
      const std::span<const http::Piece> next = writer_->nextPieces(kWriteSlice);
      pieces_ = next.data();
      count_ = next.size();
      piece_ = offset_ = 0;
      if (next.empty()) return Progress::Done;
      // A batch made while sending goes out in a turn of its own.
      if (std::exchange(started_, true)) return Progress::Again;
    }
    const http::Piece& piece = pieces_[piece_];
    const Progress progress =
        sendsFromFile(piece) && !copyPiece_ ? sendFromFile(socket, piece) : writeFromMemory(socket);
    if (progress != Progress::Done) return progress;
  }
}

// A slice from memory: the pieces from the current place up to the next one that lies in a file.
// Done when that was the rest of the batch; else Again, for the next turn (a file's bytes among
// the rest too: a head written, then the file sent in the same turn, halved the rate of large
// files from the program's image, 1,000 against 2,000 responses a second of the 1.1 MB bundle at
// 64 connections).
Progress Sender::writeFromMemory(Socket& socket) {
  const Gathered gathered(std::span(pieces_ + piece_, count_ - piece_), offset_);
  error_code ec;
  const std::size_t n = socket.write_some(gathered.buffers(), ec);  // never blocks
  if (ec == asio::error::would_block) {
    waitsForRoom_ = true;
    return Progress::Again;
  }
  if (ec) {
    error_ = ec;
    return Progress::Ended;
  }
  if (n == gathered.bytes()) {
    // All went, as nearly always: the place is where the gathering ended.
    if (gathered.lastPiece() > 0) copyPiece_ = false;
    piece_ += gathered.lastPiece();
    offset_ = gathered.end();
    advance(0);
  } else {
    advance(n);
  }
  return piece_ == count_ ? Progress::Done : Progress::Again;
}

// A slice of `piece` straight from its file, without copying it: Done when that was the rest of
// the piece (what follows goes in the same turn), else Again. A file system that cannot send from
// the file at all, found before anything of the piece went: the piece goes from memory.
Progress Sender::sendFromFile(Socket& socket, const http::Piece& piece) {
  platform::FileRange file = *piece.file;
  file.offset += offset_;
  const std::size_t left = piece.bytes.size() - offset_;
  const platform::SendFileResult result = platform::sendFile(
      static_cast<std::intptr_t>(socket.native_handle()), file, std::min(left, kWriteSlice));
  switch (result.status) {
    case platform::SendFileResult::Status::Sent:
      advance(result.sent);
      return result.sent == left ? Progress::Done : Progress::Again;
    case platform::SendFileResult::Status::WouldBlock:
      waitsForRoom_ = true;
      return Progress::Again;
    case platform::SendFileResult::Status::Unsupported:
      if (offset_ == 0) {
        copyPiece_ = true;
        return Progress::Done;
      }
      error_ = make_error_code(asio::error::operation_not_supported);
      return Progress::Ended;
    case platform::SendFileResult::Status::Failed:
      error_ = error_code(result.error);
      return Progress::Ended;
  }
  return Progress::Ended;
}

// Moves the place `n` bytes on, past any empty pieces it then meets.
void Sender::advance(std::size_t n) {
  while (piece_ < count_) {
    const std::size_t rest = pieces_[piece_].bytes.size() - offset_;
    if (n < rest) {
      offset_ += n;
      return;
    }
    n -= rest;
    ++piece_;
    offset_ = 0;
    copyPiece_ = false;
  }
}

}  // namespace server
