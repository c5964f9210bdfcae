#include "http/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "http/request_reader.hpp"
#include "http/response_writer.hpp"
#include "platform/memory.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// A body no handler read is dropped up to this many bytes so that the connection can be reused;
// a longer one ends the connection instead.
constexpr std::uint64_t kMaxDiscard = 256 * 1024;
// The body of a request about the whole server ("OPTIONS *") is read up to this many bytes.
constexpr std::uint64_t kMaxOptionsBody = 4096;
// The read buffer an idle keep-alive connection holds, enough for a typical request.
constexpr std::size_t kIdleReadSize = 512;
// The most the read buffer grows to: a whole head at its limit, and a read's worth after it.
constexpr std::size_t kMaxInput = kMaxHeadBytes + 64 * 1024;
// A connection whose read buffer grew this large hands the memory back to the system once it
// lets go of the buffer.
constexpr std::size_t kLargeInput = 256 * 1024;
// How long a closing connection waits for the client to finish sending.
constexpr auto kLingerTime = 500ms;
// A response goes out at most this many bytes per turn of the event loop (see sendBuffers).
constexpr std::size_t kWriteSlice = 64 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The bytes received and not yet taken, in one block that grows as far as a request needs.
class InputBuffer {
 public:
  std::string_view view() const { return {data_.get() + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  std::size_t capacity() const { return capacity_; }
  // Room for more bytes: a small block while nothing is pending (an idle connection gives back
  // what a large request needed), else as much again as is pending, up to a whole head.
  asio::mutable_buffer prepare() {
    const std::size_t want = std::max(kIdleReadSize, end_ - begin_);
    if (empty() && capacity_ > kIdleReadSize) reallocate(kIdleReadSize);
    if (capacity_ - end_ < want) {
      if (begin_ > 0) {
        std::memmove(data_.get(), data_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      if (capacity_ - end_ < want) {
        const std::size_t grown = std::max(end_ + want, 2 * capacity_);
        reallocate(std::min(grown, std::max(end_ + kIdleReadSize, kMaxInput)));
      }
    }
    return asio::mutable_buffer(data_.get() + end_, capacity_ - end_);
  }
  void commit(std::size_t n) { end_ += n; }
  // Lets go of room a large head needed once what is pending is small again.
  void shrink() {
    if (capacity_ >= kLargeInput && end_ - begin_ < kLargeInput / 2)
      reallocate(std::max(kIdleReadSize, end_ - begin_));
  }
  void release() {
    data_.reset();
    capacity_ = begin_ = end_ = 0;
  }

 private:
  void reallocate(std::size_t capacity) {
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (end_ > begin_) std::memcpy(data.get(), data_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
};

// The Date field's text, made again only when the second changes.
class DateText {
 public:
  std::string_view at(std::time_t now) {
    if (now != second_) {
      const std::string text = httpDate(now);
      length_ = text.copy(text_.data(), text_.size());
      second_ = now;
    }
    return std::string_view(text_.data(), length_);
  }

 private:
  std::time_t second_ = -1;
  std::array<char, 40> text_{};
  std::size_t length_ = 0;
};

bool isOptionsStar(const Request& request) {
  return request.target == "*" && request.method == "OPTIONS";
}

// How one exchange ended for the connection.
struct Outcome {
  bool sent = false;       // the whole response went out
  bool keepAlive = false;  // the connection may carry another request
};

class Connection {
 public:
  Connection(tcp::socket socket, const Handler& root) : socket_(std::move(socket)), root_(root) {}

  bool heldMuch() const { return heldMuch_; }

  // read → handle → decide keep-alive → send, until one side ends it.
  asio::awaitable<void> run() {
    error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    for (;;) {
      const RequestReader::Status status = co_await readHead();
      if (status == RequestReader::Status::NeedMore) co_return;  // the client left mid-request
      if (status == RequestReader::Status::Rejected) {
        const std::string answer = earlyResponse(reader_.answer());
        co_await asio::async_write(socket_, asio::buffer(answer),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_await closeGracefully();
        co_return;
      }
      input_.consume(reader_.consumed());
      input_.shrink();
      RequestHead head = reader_.take();
      const Outcome outcome = co_await exchange(head);
      if (!outcome.sent) co_return;
      if (!outcome.keepAlive) {
        co_await close();
        co_return;
      }
      if (head.body.present()) reader_.skipStrayLineEnds();
    }
  }

 private:
  // Reads until the reader has a whole head or a fault; NeedMore when the client went away.
  asio::awaitable<RequestReader::Status> readHead() {
    for (;;) {
      if (!input_.empty()) {
        const RequestReader::Status status = reader_.read(input_.view());
        if (status != RequestReader::Status::NeedMore) co_return status;
      } else if (trimDue_) {
        // Waiting for a new request after a large one, the connection hands back what that one
        // needed.
        input_.release();
        platform::releaseFreedMemory();
        trimDue_ = false;
      }
      if (!co_await receive()) co_return RequestReader::Status::NeedMore;
    }
  }

  // Reads what the client sent next into the input; false when it went away.
  asio::awaitable<bool> receive() {
    error_code ec;
    const std::size_t n =
        co_await socket_.async_read_some(input_.prepare(), asio::redirect_error(asio::use_awaitable, ec));
    input_.commit(n);
    if (input_.capacity() >= kLargeInput) heldMuch_ = trimDue_ = true;
    co_return !ec;
  }

  // Answers one request and sends the answer: handle, decide whether the connection stays open,
  // send.
  asio::awaitable<Outcome> exchange(RequestHead& head) {
    const Request& request = head.request;
    body_ = head.body.present() ? Body::Unread : Body::Read;
    if (body_ == Body::Unread && isOptionsStar(request)) {
      // The server answers a request about itself on its own, and reads its body, as little as it
      // is, first.
      if (!co_await tellToContinue(head)) co_return Outcome{};
      co_await skipBody(head.body, kMaxOptionsBody);
    }

    BufferedResponseWriter writer(request.method == "HEAD", request.version);
    root_.serve(writer, request);
    const bool keepAlive = co_await shouldReuseConnection(head, writer);
    writer.finish(keepAlive, date_.at(std::time(nullptr)));

    const error_code ec = co_await sendResponse(writer);
    writer.reportSent(ec);
    co_return Outcome{.sent = !ec, .keepAlive = !ec && !writer.closeAfter()};
  }

  // Whether the connection carries another request after this one, decided once the handler has
  // returned. Only when the request asked for it (HTTP/1.1 without "Connection: close", HTTP/1.0
  // with "keep-alive"), the response as written allows it (a length the client can tell, no
  // "Connection: close") and the request's body has been read to its end; a body no handler read
  // is dropped now, and only now, when nothing else closes the connection.
  asio::awaitable<bool> shouldReuseConnection(const RequestHead& head, const BufferedResponseWriter& writer) {
    if (!head.keepAlive || !writer.allowsKeepAlive()) co_return false;
    co_return co_await dropUnreadBody(head);
  }

  // A client that asked for it is told to send its body before the server reads it.
  asio::awaitable<bool> tellToContinue(const RequestHead& head) {
    if (!head.expectsContinue || head.request.version < 11) co_return true;
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(kContinue),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // No handler reads a body: it is dropped so that the connection can carry the next request,
  // unless that would mean reading a lot. True once the body has been read to its end.
  asio::awaitable<bool> dropUnreadBody(const RequestHead& head) {
    // A client waiting for "100 Continue" may send its body later or never: what comes next on
    // the connection is unclear.
    const bool mayNeverCome = head.expectsContinue && head.request.version >= 11;
    if (body_ == Body::Unread && !mayNeverCome) co_await skipBody(head.body, kMaxDiscard);
    co_return body_ == Body::Read;
  }

  // Counts and drops the body, up to `limit` bytes of it; body_ tells how that ended.
  asio::awaitable<void> skipBody(const BodyFraming& framing, std::uint64_t limit) {
    BodySkipper skipper(framing, limit);
    for (;;) {
      std::size_t taken = 0;
      const BodySkipper::Status status = skipper.skip(input_.view(), taken);
      input_.consume(taken);
      if (status == BodySkipper::Status::Done) {
        body_ = Body::Read;
        co_return;
      }
      if (status != BodySkipper::Status::NeedMore || !co_await receive()) {
        body_ = Body::Abandoned;
        co_return;
      }
    }
  }

  // Sends the response in turns: the head block with the buffered body, then any body made while
  // sending, a batch at a time.
  asio::awaitable<error_code> sendResponse(BufferedResponseWriter& writer) {
    std::vector<std::string_view> pieces;
    error_code ec;
    for (bool first = true; !ec && writer.nextPieces(pieces, kWriteSlice); first = false) {
      if (!first) co_await asio::post(socket_.get_executor(), asio::use_awaitable);
      ec = co_await sendPieces(pieces);
    }
    co_return ec;
  }

  // Sends `pieces` one slice per turn: after each slice the connection lets every other ready one
  // have its turn. Handing the system a whole large body at once lets a few connections fill
  // their socket buffers with megabytes while the others wait; with 1,000 clients of a 1 MB body
  // that more than doubled the slowest responses and lowered throughput.
  asio::awaitable<error_code> sendPieces(const std::vector<std::string_view>& pieces) {
    // A response rarely has more than a few pieces, so their list lives on the frame.
    std::array<asio::const_buffer, 8> few;
    std::vector<asio::const_buffer> many;
    std::span<const asio::const_buffer> buffers;
    if (pieces.size() <= few.size()) {
      for (std::size_t i = 0; i < pieces.size(); ++i)
        few[i] = asio::const_buffer(pieces[i].data(), pieces[i].size());
      buffers = std::span<const asio::const_buffer>(few.data(), pieces.size());
    } else {
      for (std::string_view piece : pieces) many.emplace_back(piece.data(), piece.size());
      buffers = many;
    }
    boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(buffers);
    std::size_t left = boost::beast::buffer_bytes(buffers);
    error_code ec;
    while (left > 0) {
      const std::size_t n = co_await socket_.async_write_some(boost::beast::buffers_prefix(kWriteSlice, rest),
                                                              asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      rest.consume(n);
      left -= n;
      if (left > 0) co_await asio::post(socket_.get_executor(), asio::use_awaitable);
    }
    co_return ec;
  }

  // Ends the connection after a response. Lingering costs a timer and a further read; it is only
  // needed when the client may still send something that closing at once would answer with a
  // reset, losing the response it has not read yet.
  asio::awaitable<void> close() {
    error_code ec;
    if (body_ != Body::Read || !input_.empty() || socket_.available(ec) > 0 || ec)
      co_await closeGracefully();
    else
      socket_.close(ec);
  }

  // Stops sending, then reads what the client still sends for a short while, so that closing
  // does not reset the connection before the client has read the last response.
  asio::awaitable<void> closeGracefully() {
    input_.release();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (!ec) {
      asio::steady_timer timer(socket_.get_executor(), kLingerTime);
      // The timer may fire in the same turn as the read that ends the loop: its handler then runs
      // after the socket is closed, even gone, and must not touch it. Both run on the socket's
      // executor, so the flag needs no lock.
      auto lingering = std::make_shared<bool>(true);
      timer.async_wait([this, lingering](const error_code& e) {
        error_code ignored;
        if (!e && *lingering) socket_.cancel(ignored);
      });
      char scratch[2048];
      for (;;) {
        co_await socket_.async_read_some(asio::buffer(scratch),
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      *lingering = false;
      timer.cancel();
    }
    socket_.close(ec);
  }

  tcp::socket socket_;
  const Handler& root_;
  bool heldMuch_ = false;  // the read buffer grew large at some point
  bool trimDue_ = false;   // since the last time memory was handed back
  InputBuffer input_;
  RequestReader reader_;
  DateText date_;
  // The current request's body: none, or read to its end; not read yet; or given up on part-way
  // (too long, malformed, or the client went away).
  enum class Body { Read, Unread, Abandoned } body_ = Body::Read;
};

}  // namespace

asio::awaitable<void> serveConnection(tcp::socket socket, const Handler& root) {
  bool heldMuch = false;
  {
    Connection connection(std::move(socket), root);
    co_await connection.run();
    heldMuch = connection.heldMuch();
  }
  // What a large request needed goes back to the system once the connection is gone.
  if (heldMuch) platform::releaseFreedMemory();
}

}  // namespace http
