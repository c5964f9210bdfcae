#include "http/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#ifdef __linux__
#include <sys/sendfile.h>

#include <cerrno>
#endif

#include "http/request_reader.hpp"
#include "http/response_writer.hpp"
#include "platform/memory.hpp"
#include "platform/program_image.hpp"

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
// The most the read buffer grows to: a whole head at its limit, and a read's worth after it.
constexpr std::size_t kMaxInput = kMaxHeadBytes + 64 * 1024;
// A connection whose read buffer grew this large hands the memory back to the system once it
// lets go of the buffer.
constexpr std::size_t kLargeInput = 256 * 1024;
// How long a closing connection waits for the client to finish sending.
constexpr auto kLingerTime = 500ms;
// A response goes out at most this many bytes per turn of the event loop (see writeSlices).
constexpr std::size_t kWriteSlice = 256 * 1024;

// Pieces of the program's image from this size on are sent from the program's file.
constexpr std::size_t kFromFileSize = 16 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The bytes received and not yet taken. While the connection holds none of its own, they are
// read into a block the thread owns, where a whole request is usually read and taken at once;
// what is left of them when the connection is about to wait moves into a block of its own, since
// other connections use the thread's block meanwhile. An idle connection holds no block at all.
class InputBuffer {
 public:
  std::string_view view() const { return {data_ + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) release();
  }
  // Whether a block grew this large since the last call.
  bool grewLarge() { return std::exchange(grewLarge_, false); }
  // Room for more bytes: the thread's block while nothing is pending, else as much again as is
  // pending, up to a whole head.
  asio::mutable_buffer prepare() {
    if (empty() && !owned_) {
      data_ = threadBlock().data();
      capacity_ = threadBlock().size();
    }
    const std::size_t want = std::max(kMinRead, end_ - begin_);
    if (capacity_ - end_ < want) {
      if (begin_ > 0) {
        std::memmove(data_, data_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
      }
      if (capacity_ - end_ < want) reallocate(std::min(std::max(end_ + want, 2 * capacity_), kMaxInput));
    }
    return asio::mutable_buffer(data_ + end_, capacity_ - end_);
  }
  void commit(std::size_t n) { end_ += n; }
  // Before the connection waits: pending bytes leave the thread's block for one of their own.
  void keep() {
    if (!owned_ && !empty()) reallocate(std::max(kMinRead, 2 * (end_ - begin_)));
  }
  // Lets go of room a large head needed once what is pending is small again.
  void shrink() {
    if (owned_ && capacity_ >= kLargeInput && end_ - begin_ < kLargeInput / 2)
      reallocate(std::max(kMinRead, end_ - begin_));
  }
  void release() {
    owned_.reset();
    data_ = nullptr;
    capacity_ = begin_ = end_ = 0;
  }

 private:
  // Read into per call at least; a typical request fits.
  static constexpr std::size_t kMinRead = 512;

  static std::span<char> threadBlock() {
    thread_local std::array<char, 16 * 1024> block;
    return block;
  }

  void reallocate(std::size_t capacity) {
    auto block = std::make_unique_for_overwrite<char[]>(capacity);
    if (end_ > begin_) std::memcpy(block.get(), data_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    owned_ = std::move(block);
    data_ = owned_.get();
    capacity_ = capacity;
    if (capacity >= kLargeInput) grewLarge_ = true;
  }

  std::unique_ptr<char[]> owned_;  // the connection's own block, if it holds one
  char* data_ = nullptr;           // the block in use: owned_ or the thread's
  std::size_t capacity_ = 0, begin_ = 0, end_ = 0;
  bool grewLarge_ = false;
};

// The Date field's text, made again only when the second changes; one per thread.
std::string_view currentDate() {
  thread_local std::time_t second = -1;
  thread_local std::array<char, 40> text{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    length = httpDate(now).copy(text.data(), text.size());
    second = now;
  }
  return std::string_view(text.data(), length);
}

bool isOptionsStar(const Request& request) {
  return request.target == "*" && request.method == "OPTIONS";
}

// How one exchange ended for the connection.
struct Outcome {
  bool sent = false;       // the whole response went out
  bool keepAlive = false;  // the connection may carry another request
};

// A connection between requests holds only this: its socket, whether the last request had a body
// (some clients send a stray line end after one), and room for the next request's first bytes.
struct IdleConnection {
  Socket socket;
  bool afterBody = false;
  // The first bytes of the next request: a typical request from a program fits, so waiting for it
  // and reading it is one step, with no extra call to the system to arm the wait.
  std::array<char, 64> first{};
  std::size_t firstSize = 0;
};

class Connection {
 public:
  Connection(IdleConnection&& idle, const Handler& root) : socket_(std::move(idle.socket)), root_(root) {
    if (idle.afterBody) reader_.skipStrayLineEnds();
    const asio::mutable_buffer room = input_.prepare();
    std::memcpy(room.data(), idle.first.data(), idle.firstSize);
    input_.commit(idle.firstSize);
  }

  bool heldMuch() const { return heldMuch_; }
  // Once run() found the connection idle: the connection, to wait for its next request.
  IdleConnection idle() { return IdleConnection{.socket = std::move(socket_), .afterBody = afterBody_}; }

  // read → handle → decide keep-alive → send, while the client has sent something. True when the
  // connection is idle between requests, false when it has ended.
  asio::awaitable<bool> run() {
    for (;;) {
      const RequestReader::Status status = co_await readHead();
      if (status == RequestReader::Status::NeedMore) co_return false;  // the client left mid-request
      if (status == RequestReader::Status::Rejected) {
        input_.release();
        const std::string answer = earlyResponse(reader_.answer());
        error_code ec;
        co_await asio::async_write(socket_, asio::buffer(answer),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) co_await closeGracefully();
        co_return false;
      }
      input_.consume(reader_.consumed());
      input_.shrink();
      input_.keep();  // what follows belongs to the next request, and the response is awaited
      RequestHead head = reader_.take();
      const Outcome outcome = co_await exchange(head);
      if (!outcome.sent) co_return false;
      if (!outcome.keepAlive) {
        co_await close();
        co_return false;
      }
      afterBody_ = head.body.present();
      if (input_.empty()) co_return true;
      if (afterBody_) reader_.skipStrayLineEnds();
    }
  }

 private:
  // Reads until the reader has a whole head or a fault; NeedMore when the client went away.
  asio::awaitable<RequestReader::Status> readHead() {
    for (;;) {
      if (!input_.empty()) {
        const RequestReader::Status status = reader_.read(input_.view());
        if (status != RequestReader::Status::NeedMore) co_return status;
      }
      if (!co_await receive()) co_return RequestReader::Status::NeedMore;
    }
  }

  // Reads what the client sent next into the input, waiting for it only when nothing has arrived
  // yet; false when the client went away.
  asio::awaitable<bool> receive() {
    for (;;) {
      error_code ec;
      const std::size_t n = socket_.read_some(input_.prepare(), ec);  // the socket never blocks
      if (ec != asio::error::would_block) {
        input_.commit(n);
        if (input_.grewLarge()) heldMuch_ = true;
        co_return !ec;
      }
      input_.keep();
      co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
    }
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
    writer.finish(keepAlive, currentDate());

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
        input_.keep();  // a next request read with the body's end must outlive the wait to send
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

  // Sends `pieces` in order: runs of them that are in memory are written together, and a large
  // piece of the program's image goes straight from the program's file.
  asio::awaitable<error_code> sendPieces(const std::vector<std::string_view>& pieces) {
    error_code ec;
    std::span<const std::string_view> rest(pieces);
    while (!ec && !rest.empty()) {
      std::size_t run = 0;
      std::optional<platform::FileRange> file;
      while (run < rest.size() && !(file = inProgramFile(rest[run]))) ++run;
      if (run > 0) ec = co_await writeSlices(rest.first(run));
      if (!ec && file) {
        ec = co_await sendFromFile(*file, rest[run].size());
        // A file system that cannot send from the file at all: the piece goes from memory.
        if (ec == asio::error::operation_not_supported) ec = co_await writeSlices(rest.subspan(run, 1));
        ++run;
      }
      rest = rest.subspan(run);
    }
    co_return ec;
  }

  // Where a piece lies in the program's file, when it is worth sending from there: for a small
  // one, copying costs less than a call of its own.
  static std::optional<platform::FileRange> inProgramFile(std::string_view piece) {
    if (piece.size() < kFromFileSize) return std::nullopt;
    return platform::programFileRangeOf(piece);
  }

  // Writes `pieces` one slice per turn: after each slice the connection lets every other ready one
  // have its turn. Handing the system a whole large body at once lets a few connections fill
  // their socket buffers with megabytes while the others wait; with 1,000 clients of a 1 MB body
  // that more than doubled the slowest responses and lowered throughput. Slices of 256 KiB cost
  // about a fifth less time per 1.1 MB body than slices of 64 KiB, at the same rates.
  asio::awaitable<error_code> writeSlices(std::span<const std::string_view> pieces) {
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

  // Sends `size` bytes of a file one slice per turn, as writeSlices does, without copying them.
  asio::awaitable<error_code> sendFromFile(platform::FileRange file, std::size_t size) {
    error_code ec;
#ifdef __linux__
    auto offset = static_cast<off_t>(file.offset);
    while (size > 0) {
      const ssize_t n = ::sendfile(socket_.native_handle(), file.fd, &offset, std::min(size, kWriteSlice));
      if (n > 0) {
        size -= static_cast<std::size_t>(n);
        if (size > 0) co_await asio::post(socket_.get_executor(), asio::use_awaitable);
      } else if (n < 0 && errno == EAGAIN) {
        co_await socket_.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      } else if (n < 0 && (errno == EINVAL || errno == ENOSYS) && offset == static_cast<off_t>(file.offset)) {
        ec = asio::error::operation_not_supported;  // nothing sent yet: the caller copies instead
        break;
      } else if (n == 0 || errno != EINTR) {
        // The file ending early would mean it is not the image after all.
        ec = n == 0 ? make_error_code(asio::error::eof) : error_code(errno, boost::system::system_category());
        break;
      }
    }
#else
    (void)file;
    (void)size;
    ec = asio::error::operation_not_supported;
#endif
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

  Socket socket_;
  const Handler& root_;
  bool heldMuch_ = false;   // the read buffer grew large at some point
  bool afterBody_ = false;  // the last request had a body
  InputBuffer input_;
  RequestReader reader_;
  // The current request's body: none, or read to its end; not read yet; or given up on part-way
  // (too long, malformed, or the client went away).
  enum class Body { Read, Unread, Abandoned } body_ = Body::Read;
};

// Allocates exactly what is asked for. Asio otherwise hands an operation a recycled block of any
// larger earlier one, which a parked connection's wait would then hold for as long as it is idle.
template <typename T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <typename U>
  ExactAllocator(const ExactAllocator<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
  bool operator==(const ExactAllocator&) const = default;
};

void awaitRequest(IdleConnection idle, const Handler& root);

// Serves the requests the client has sent, then parks the connection until it sends more.
asio::awaitable<void> serveConnection(IdleConnection idle, const Handler& root) {
  std::optional<IdleConnection> parked;
  bool heldMuch = false;
  {
    Connection connection(std::move(idle), root);
    if (co_await connection.run()) parked = connection.idle();
    heldMuch = connection.heldMuch();
  }
  // What a large request needed goes back to the system once the connection has let go of it.
  if (heldMuch) platform::releaseFreedMemory();
  if (parked) awaitRequest(std::move(*parked), root);
}

// Waits until the client sends something, holding nothing but the socket and a few bytes
// meanwhile: an idle keep-alive connection costs no read buffer and no coroutine.
void awaitRequest(IdleConnection idle, const Handler& root) {
  auto parked = std::make_unique<IdleConnection>(std::move(idle));
  Socket& socket = parked->socket;
  const asio::mutable_buffer first = asio::buffer(parked->first);
  socket.async_read_some(
      first, asio::bind_allocator(ExactAllocator<void>(),
                                  [parked = std::move(parked), &root](const error_code& ec, std::size_t n) {
                                    if (ec) return;  // the client left; the socket closes with `parked`
                                    parked->firstSize = n;
                                    asio::co_spawn(parked->socket.get_executor(),
                                                   serveConnection(std::move(*parked), root), asio::detached);
                                  }));
}

}  // namespace

void startConnection(Socket socket, const Handler& root) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);  // only latency depends on it
  error_code ec;
  socket.non_blocking(true, ec);  // the connection waits in the event loop, never in a read
  if (ec) return;
  awaitRequest(IdleConnection{.socket = std::move(socket)}, root);
}

}  // namespace http
