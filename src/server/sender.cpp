#include "server/sender.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <span>
#include <vector>

#include "platform/send_file.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A response goes out at most this many bytes per turn of the event loop (see writeSlices).
constexpr std::size_t kWriteSlice = 256 * 1024;
// Pieces that lie in a file are sent from it from this size on: for a small one, copying costs
// less than a call of its own.
constexpr std::size_t kFromFileSize = 16 * 1024;

bool sendsFromFile(const http::Piece& piece) {
  return piece.file && piece.bytes.size() >= kFromFileSize;
}

// The pieces' bytes as one list of buffers for a gathered write. A response rarely has more than a
// few pieces, so their list lives on the stack.
class Gathered {
 public:
  explicit Gathered(std::span<const http::Piece> pieces) {
    if (pieces.size() <= few_.size()) {
      for (std::size_t i = 0; i < pieces.size(); ++i)
        few_[i] = asio::const_buffer(pieces[i].bytes.data(), pieces[i].bytes.size());
      buffers_ = std::span<const asio::const_buffer>(few_.data(), pieces.size());
    } else {
      for (const http::Piece& piece : pieces) many_.emplace_back(piece.bytes.data(), piece.bytes.size());
      buffers_ = many_;
    }
  }
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;
  std::span<const asio::const_buffer> buffers() const { return buffers_; }

 private:
  std::array<asio::const_buffer, 8> few_;
  std::vector<asio::const_buffer> many_;
  std::span<const asio::const_buffer> buffers_;
};

// `pieces` without their first `n` bytes.
std::vector<http::Piece> withoutFirst(std::span<const http::Piece> pieces, std::size_t n) {
  std::vector<http::Piece> rest;
  for (const http::Piece& piece : pieces) {
    if (n >= piece.bytes.size()) {
      n -= piece.bytes.size();
      continue;
    }
    rest.push_back(piece.sub(n, piece.bytes.size() - n));
    n = 0;
  }
  return rest;
}

// Writes `pieces` one slice per turn: after each slice the connection lets every other ready one
// have its turn. Handing the system a whole large body at once lets a few connections fill
// their socket buffers with megabytes while the others wait; with 1,000 clients of a 1 MB body
// that more than doubled the slowest responses and lowered throughput. Slices of 256 KiB cost
// about a fifth less time per 1.1 MB body than slices of 64 KiB, at the same rates. With `atOnce`
// the first slice is written in the caller's turn.
asio::awaitable<error_code> writeSlices(Socket& socket, std::span<const http::Piece> pieces, bool atOnce) {
  const Gathered gathered(pieces);
  const std::span<const asio::const_buffer> buffers = gathered.buffers();
  boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(buffers);
  std::size_t left = boost::beast::buffer_bytes(buffers);
  error_code ec;
  while (left > 0) {
    std::size_t n = 0;
    if (atOnce) {
      // Written at once where the socket has room, which is nearly always: the wait, and handing
      // the rest of the work to a later turn, only when it is full.
      n = socket.write_some(boost::beast::buffers_prefix(kWriteSlice, rest), ec);  // never blocks
      if (ec == asio::error::would_block) {
        co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        continue;
      }
    } else {
      n = co_await socket.async_write_some(boost::beast::buffers_prefix(kWriteSlice, rest),
                                           asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) break;
    rest.consume(n);
    left -= n;
    if (left > 0) co_await yieldTurn(socket);
  }
  co_return ec;
}

// Sends `piece` from its file one slice per turn, as writeSlices does, without copying it. A
// file system that cannot send from the file at all, found before anything went: the piece goes
// from memory.
asio::awaitable<error_code> sendFromFile(Socket& socket, const http::Piece& piece) {
  platform::FileRange file = *piece.file;
  std::size_t left = piece.bytes.size();
  error_code ec;
  while (left > 0) {
    const platform::SendFileResult result = platform::sendFile(
        static_cast<std::intptr_t>(socket.native_handle()), file, std::min(left, kWriteSlice));
    switch (result.status) {
      case platform::SendFileResult::Status::Sent:
        file.offset += result.sent;
        left -= result.sent;
        if (left > 0) co_await yieldTurn(socket);
        break;
      case platform::SendFileResult::Status::WouldBlock:
        co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return ec;
        break;
      case platform::SendFileResult::Status::Unsupported:
        if (left == piece.bytes.size()) co_return co_await writeSlices(socket, std::span(&piece, 1), true);
        co_return make_error_code(asio::error::operation_not_supported);
      case platform::SendFileResult::Status::Failed:
        co_return error_code(result.error);
    }
  }
  co_return ec;
}

}  // namespace

asio::awaitable<void> yieldTurn(Socket& socket) {
  co_await asio::post(socket.get_executor(), asio::use_awaitable);
}

asio::awaitable<error_code> sendResponse(Socket& socket, http::BufferedResponseWriter& writer,
                                         std::size_t sent) {
  error_code ec;
  std::span<const http::Piece> pieces;
  std::vector<http::Piece> rest;  // of the first batch, after a part of it went out at once
  for (bool first = true; !ec && !(pieces = writer.nextPieces(kWriteSlice)).empty(); first = false) {
    if (!first) co_await yieldTurn(socket);
    if (first && sent > 0) {
      // A slice went out in the turn that answered: the rest waits for the next, as in writeSlices.
      rest = withoutFirst(pieces, sent);
      pieces = rest;
      co_await yieldTurn(socket);
    }
    // In order: runs of pieces that are in memory are written together, and a large piece that
    // lies in a file goes straight from the file.
    while (!ec && !pieces.empty()) {
      const auto fromFile = std::find_if(pieces.begin(), pieces.end(), sendsFromFile);
      const auto run = static_cast<std::size_t>(fromFile - pieces.begin());
      // Bytes that a file's bytes follow are not written at once: a head written so, then the
      // file sent in the same turn, halved the rate of large files from the program's image
      // (1,000 against 2,000 responses a second of the 1.1 MB bundle at 64 connections).
      if (run > 0) ec = co_await writeSlices(socket, pieces.first(run), /*atOnce=*/fromFile == pieces.end());
      if (!ec && fromFile != pieces.end()) {
        ec = co_await sendFromFile(socket, *fromFile);
        pieces = pieces.subspan(run + 1);
      } else {
        pieces = pieces.subspan(run);
      }
    }
  }
  co_return ec;
}

WrittenAtOnce writeAtOnce(Socket& socket, const http::BufferedResponseWriter& writer) {
  using Status = WrittenAtOnce::Status;
  const std::span<const http::Piece> wire = writer.wire();
  if (writer.endsWithSource() || std::any_of(wire.begin(), wire.end(), sendsFromFile)) return WrittenAtOnce{};
  const std::size_t total = http::bytesOf(wire);
  const Gathered gathered(wire);
  error_code ec;
  // At most a slice, as writeSlices writes in one turn.
  const std::size_t n = socket.write_some(boost::beast::buffers_prefix(kWriteSlice, gathered.buffers()), ec);
  if (ec == asio::error::would_block) return WrittenAtOnce{.status = Status::Part, .sent = 0, .error = {}};
  if (ec) return WrittenAtOnce{.status = Status::Failed, .sent = 0, .error = ec};
  return WrittenAtOnce{.status = n == total ? Status::Whole : Status::Part, .sent = n, .error = {}};
}

}  // namespace server
