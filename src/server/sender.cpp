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
    std::size_t budget = kWriteSlice;
    for (std::size_t i = 0; i < pieces.size() && budget > 0; ++i) {
      if (i > 0 && sendsFromFile(pieces[i])) break;
      const std::string_view bytes = pieces[i].bytes.substr(i == 0 ? offset : 0, budget);
      budget -= bytes.size();
      add(asio::const_buffer(bytes.data(), bytes.size()));
    }
    buffers_ = many_.empty() ? std::span<const asio::const_buffer>(few_.data(), count_)
                             : std::span<const asio::const_buffer>(many_);
  }
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;
  std::span<const asio::const_buffer> buffers() const { return buffers_; }

 private:
  void add(asio::const_buffer buffer) {
    if (count_ < few_.size() && many_.empty()) {
      few_[count_++] = buffer;
      return;
    }
    if (many_.empty()) many_.assign(few_.begin(), few_.end());
    many_.push_back(buffer);
  }

  std::array<asio::const_buffer, 8> few_;
  std::size_t count_ = 0;
  std::vector<asio::const_buffer> many_;
  std::span<const asio::const_buffer> buffers_;
};

}  // namespace

void Sender::start(http::BufferedResponseWriter& writer) {
  *this = Sender();
  writer_ = &writer;
}

void Sender::start(std::string_view bytes) {
  *this = Sender();
  lasting_ = bytes;
}

void Sender::start(std::string&& bytes) {
  *this = Sender();
  owned_ = std::move(bytes);
}

Progress Sender::send(Socket& socket) {
  waitsForRoom_ = false;
  // The bytes alone are a batch of one piece, made here, since the sender may have moved.
  const http::Piece alone(owned_.empty() ? lasting_ : std::string_view(owned_));
  for (;;) {
    const std::span<const http::Piece> batch =
        writer_ != nullptr ? std::span(pieces_, count_) : std::span(&alone, 1);
    if (piece_ == batch.size()) {
      if (writer_ == nullptr) return Progress::Done;
      const std::span<const http::Piece> next = writer_->nextPieces(kWriteSlice);
      pieces_ = next.data();
      count_ = next.size();
      piece_ = offset_ = 0;
      if (next.empty()) return Progress::Done;
      // A batch made while sending goes out in a turn of its own.
      if (std::exchange(started_, true)) return Progress::Again;
      continue;
    }
    const http::Piece& piece = batch[piece_];
    if (sendsFromFile(piece) && !copyPiece_) {
      bool pieceDone = false;
      const Progress progress = sendFromFile(socket, piece, pieceDone);
      if (progress != Progress::Done) return progress;
      // The end of a file's bytes: what follows goes in the same turn.
      if (!pieceDone) return Progress::Again;
      continue;
    }
    bool batchDone = false;
    const Progress progress = writeFromMemory(socket, batch, batchDone);
    if (progress != Progress::Done) return progress;
    // More of the batch (a file's bytes among it: a head written, then the file sent in the same
    // turn, halved the rate of large files from the program's image, 1,000 against 2,000
    // responses a second of the 1.1 MB bundle at 64 connections) waits for the next turn.
    if (!batchDone) return Progress::Again;
  }
}

Progress Sender::writeFromMemory(Socket& socket, std::span<const http::Piece> batch, bool& batchDone) {
  const Gathered gathered(batch.subspan(piece_), offset_);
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
  advance(batch, n);
  batchDone = piece_ == batch.size();
  return Progress::Done;
}

// One slice of `piece` straight from its file, without copying it. A file system that cannot
// send from the file at all, found before anything went: the piece goes from memory.
Progress Sender::sendFromFile(Socket& socket, const http::Piece& piece, bool& pieceDone) {
  platform::FileRange file = *piece.file;
  file.offset += offset_;
  const std::size_t left = piece.bytes.size() - offset_;
  const platform::SendFileResult result = platform::sendFile(
      static_cast<std::intptr_t>(socket.native_handle()), file, std::min(left, kWriteSlice));
  switch (result.status) {
    case platform::SendFileResult::Status::Sent:
      pieceDone = result.sent == left;
      offset_ += result.sent;
      if (pieceDone) {
        ++piece_;
        offset_ = 0;
      }
      return Progress::Done;
    case platform::SendFileResult::Status::WouldBlock:
      waitsForRoom_ = true;
      return Progress::Again;
    case platform::SendFileResult::Status::Unsupported:
      if (offset_ == 0) {
        copyPiece_ = true;
        pieceDone = true;  // nothing sent: the copy goes on in this turn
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

void Sender::advance(std::span<const http::Piece> batch, std::size_t n) {
  while (n > 0 && piece_ < batch.size()) {
    const std::size_t rest = batch[piece_].bytes.size() - offset_;
    if (n < rest) {
      offset_ += n;
      return;
    }
    n -= rest;
    ++piece_;
    offset_ = 0;
    copyPiece_ = false;
  }
  // Empty pieces the write passed over are done too.
  while (piece_ < batch.size() && batch[piece_].bytes.empty()) ++piece_;
}

}  // namespace server
