// One connection, from its first request to its close.
//
//   Exchanges           what serving requests needs beyond the socket (input, reader, writer),
//                       borrowed from the thread's few spare ones while the connection is busy
//   Connection          a task while the client has sent something: read → exchange → send,
//                       then close, or park once nothing is pending
//     readHead          the request head, through the input buffer (input_buffer.hpp)
//     exchange          the handler's answer, the keep-alive decision, the send (sender.hpp)
//     shouldReuseConnection  the one keep-alive decision
//     close             at once, or lingering while the client may still send
//   parking             between requests a connection is only its socket and a 64-byte read, or
//                       a wait when its last read found nothing (as before a new one's request),
//                       in blocks the thread keeps for the next connection to park
#include "server/connection.hpp"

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
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/request_reader.hpp"
#include "http/response_writer.hpp"
#include "http/router.hpp"
#include "platform/memory.hpp"
#include "server/input_buffer.hpp"
#include "server/sender.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// How long a closing connection waits for the client to finish sending.
constexpr auto kLingerTime = 500ms;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// What a busy connection needs besides its socket. A connection borrows one when it wakes and
// gives it back when it parks or ends: the thread keeps a few, emptied and with their small room
// only, so that answering request after request allocates nothing while an idle connection still
// holds none of it.
struct Exchanges {
  InputBuffer input;
  http::RequestReader reader;
  http::BufferedResponseWriter writer{false, 11};
};

class SpareExchanges {
 public:
  static std::unique_ptr<Exchanges> borrow() {
    std::vector<std::unique_ptr<Exchanges>>& spare = list();
    if (spare.empty()) return std::make_unique<Exchanges>();
    std::unique_ptr<Exchanges> taken = std::move(spare.back());
    spare.pop_back();
    return taken;
  }

  // Empties `exchanges`, giving its large room back, and keeps it when there are few spare.
  static void giveBack(std::unique_ptr<Exchanges> exchanges) {
    exchanges->input.release();
    exchanges->reader.next();
    exchanges->writer.reset(false, 11);
    std::vector<std::unique_ptr<Exchanges>>& spare = list();
    if (spare.size() < kKept) spare.push_back(std::move(exchanges));
  }

 private:
  // As many as connections of one thread are usually busy at once.
  static constexpr std::size_t kKept = 8;

  static std::vector<std::unique_ptr<Exchanges>>& list() {
    thread_local std::vector<std::unique_ptr<Exchanges>> spare = [] {
      std::vector<std::unique_ptr<Exchanges>> empty;
      empty.reserve(kKept);
      return empty;
    }();
    return spare;
  }
};

// A response this small goes out in one write, and its client soon sends the next request.
constexpr std::size_t kSmallResponse = 64 * 1024;

bool isSmall(std::span<const http::Piece> pieces) {
  std::size_t total = 0;
  for (const http::Piece& piece : pieces) total += piece.bytes.size();
  return total <= kSmallResponse;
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
  // The last read found nothing to read: waiting needs no read of its own then, and the request
  // that comes is read whole at once.
  bool drained = false;
  // The last response was small enough to go out at once: the client answers it soon.
  bool answeredAtOnce = false;
  // The first bytes of the next request: a typical request from a program fits, so waiting for it
  // and reading it is one step, with no extra call to the system to arm the wait.
  std::array<char, 64> first{};
  std::size_t firstSize = 0;
};

class Connection {
 public:
  Connection(IdleConnection&& idle, const http::Handler& root)
      : socket_(std::move(idle.socket)),
        root_(root),
        early_(idle.first),
        earlyEnd_(idle.firstSize),
        afterBody_(idle.afterBody),
        mayHaveMore_(idle.firstSize == idle.first.size()),
        exchanges_(SpareExchanges::borrow()),
        input_(exchanges_->input),
        reader_(exchanges_->reader),
        writer_(exchanges_->writer) {
    if (idle.afterBody) reader_.skipStrayLineEnds();
  }
  ~Connection() { SpareExchanges::giveBack(std::move(exchanges_)); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the read buffer grew large at some point.
  bool heldMuch() const { return heldMuch_; }
  // Once run() found the connection idle: the connection, to wait for its next request.
  IdleConnection idle() {
    return IdleConnection{.socket = std::move(socket_),
                          .afterBody = afterBody_,
                          .drained = drained_,
                          .answeredAtOnce = answeredAtOnce_};
  }

  // read → exchange → send, while the client has sent something. True when the connection is idle
  // between requests, false when it has ended.
  asio::awaitable<bool> run() {
    for (;;) {
      const std::optional<http::RequestReader::Status> status = co_await readHead();
      if (!status) co_return true;                                            // nothing has come yet
      if (*status == http::RequestReader::Status::NeedMore) co_return false;  // the client left mid-request
      if (*status == http::RequestReader::Status::Rejected) {
        input_.release();
        co_await sendEarlyAnswer();
        co_return false;
      }
      const Outcome outcome = co_await exchange(reader_.head());
      if (!outcome.sent) co_return false;
      if (!outcome.keepAlive) {
        co_await close(reader_.head());
        co_return false;
      }
      afterBody_ = reader_.head().body.present();
      reader_.next();
      if (input_.empty()) co_return true;
      if (afterBody_) reader_.skipStrayLineEnds();
    }
  }

 private:
  // The input buffer's read: the bytes the parked connection read first, then the socket's.
  ReadResult readSome(std::span<char> room) {
    if (earlyBegin_ < earlyEnd_) {
      const std::size_t n = std::min(room.size(), earlyEnd_ - earlyBegin_);
      std::memcpy(room.data(), early_.data() + earlyBegin_, n);
      earlyBegin_ += n;
      return ReadResult{.status = ReadResult::Status::Read, .size = n};
    }
    error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);  // never blocks
    mayHaveMore_ = !ec && n == room.size();
    if (ec == asio::error::would_block) return ReadResult{.status = ReadResult::Status::WouldBlock};
    if (ec) return ReadResult{.status = ReadResult::Status::Ended};
    return ReadResult{.status = ReadResult::Status::Read, .size = n};
  }

  enum class Pumped {
    Done,     // the step is done
    Ended,    // the client went away first
    Nothing,  // nothing is pending and nothing has come (only when the caller would rather park)
  };

  // Feeds the input to `take` until it is done.
  template <typename Take>
  asio::awaitable<Pumped> pumpUntilDone(Take take, bool parkIfNothing = false) {
    for (;;) {
      const InputBuffer::Outcome outcome =
          input_.pump([this](std::span<char> room) { return readSome(room); }, take);
      if (input_.grewLarge()) heldMuch_ = true;
      if (outcome == InputBuffer::Outcome::Done) co_return Pumped::Done;
      if (outcome == InputBuffer::Outcome::Ended) co_return Pumped::Ended;
      if (parkIfNothing && input_.empty()) co_return Pumped::Nothing;
      error_code ec;
      co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Pumped::Ended;
    }
  }

  // Reads until the reader has a whole head or a fault; NeedMore when the client went away, none
  // when nothing of a request has come and the socket has nothing yet: the connection then parks
  // rather than waiting with all it holds.
  asio::awaitable<std::optional<http::RequestReader::Status>> readHead() {
    using Status = http::RequestReader::Status;
    Status status = Status::NeedMore;
    const Pumped pumped = co_await pumpUntilDone(
        [&](std::string_view pending) {
          status = reader_.read(pending);
          if (status == Status::NeedMore) return TakeResult{};
          // A refused request's bytes are all dropped: the connection ends after the answer.
          return TakeResult{.taken = status == Status::Complete ? reader_.consumed() : pending.size(),
                            .done = true};
        },
        /*parkIfNothing=*/true);
    if (pumped == Pumped::Nothing) {
      drained_ = true;
      co_return std::nullopt;
    }
    co_return status;
  }

  // Answers one request and sends the answer: handle, decide whether the connection stays open,
  // send.
  asio::awaitable<Outcome> exchange(const http::RequestHead& head) {
    const http::Request& request = head.request;
    const http::BodyRule rule = http::bodyRule(request);
    body_ = head.body.present() ? Body::Unread : Body::Read;
    if (body_ == Body::Unread && rule.readFirst) {
      if (!co_await tellToContinue(head)) co_return Outcome{};
      co_await skipBody(head.body, rule.limit);
    }

    http::BufferedResponseWriter& writer = writer_;
    writer.reset(request.method == "HEAD", request.version);
    root_.serve(writer, request);
    const bool keepAlive = co_await shouldReuseConnection(head, writer, rule);
    writer.finish(keepAlive, http::currentDate());
    answeredAtOnce_ = isSmall(writer.wire());

    const error_code ec = co_await sendResponse(socket_, writer);
    writer.reportSent(ec);
    co_return Outcome{.sent = !ec, .keepAlive = !ec && keepAlive};
  }

  // Whether the connection carries another request after this one, decided here only, once the
  // handler has returned; the writer writes the head this decision asks for. Only when the request asked for
  // it (HTTP/1.1 without "Connection: close", HTTP/1.0 with "keep-alive"), the response as written allows it
  // (a length the client can tell, no "Connection: close") and the request's body has been read to its end; a
  // body no handler read is dropped now, and only now, when nothing else closes the connection.
  asio::awaitable<bool> shouldReuseConnection(const http::RequestHead& head,
                                              const http::BufferedResponseWriter& writer,
                                              const http::BodyRule& rule) {
    if (!head.keepAlive || !writer.allowsKeepAlive()) co_return false;
    // A client waiting for "100 Continue" may send its body later or never: what comes next on
    // the connection is unclear.
    const bool mayNeverCome = head.expectsContinue && head.request.version >= 11;
    if (body_ == Body::Unread && !mayNeverCome) co_await skipBody(head.body, rule.limit);
    co_return body_ == Body::Read;
  }

  // A client that asked for it is told to send its body before the server reads it.
  asio::awaitable<bool> tellToContinue(const http::RequestHead& head) {
    if (!head.expectsContinue || head.request.version < 11) co_return true;
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(kContinue),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // Counts and drops the body, up to `limit` bytes of it; body_ tells how that ended.
  asio::awaitable<void> skipBody(const http::BodyFraming& framing, std::uint64_t limit) {
    http::BodySkipper skipper(framing, limit);
    http::BodySkipper::Status status = http::BodySkipper::Status::NeedMore;
    const bool arrived =
        co_await pumpUntilDone([&](std::string_view pending) {
          std::size_t taken = 0;
          status = skipper.skip(pending, taken);
          return TakeResult{.taken = taken, .done = status != http::BodySkipper::Status::NeedMore};
        }) == Pumped::Done;
    body_ = arrived && status == http::BodySkipper::Status::Done ? Body::Read : Body::Abandoned;
  }

  // The answer to a request the reader refused, then the end of the connection.
  asio::awaitable<void> sendEarlyAnswer() {
    const std::string answer = http::earlyResponse(reader_.answer());
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await closeGracefully();
  }

  // Ends the connection after a response. Lingering costs a timer and a further read; it is only
  // needed when the client may still send something that closing at once would answer with a
  // reset, losing the response it has not read yet: bytes it sent are unread, or the last read
  // filled all its room so more may be waiting. Whether more has come since is asked of the
  // system unless the client itself asked to close and sent no body: a client that expected to
  // keep the connection may have sent its next request already, and a body may be followed by
  // the line end some clients send after one.
  asio::awaitable<void> close(const http::RequestHead& head) {
    error_code ec;
    const bool mayHaveSentMore = head.keepAlive || head.body.present();
    if (body_ != Body::Read || !input_.empty() || mayHaveMore_ ||
        (mayHaveSentMore && (socket_.available(ec) > 0 || ec)))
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
  const http::Handler& root_;
  std::array<char, 64> early_;  // bytes the parked connection read: those from earlyBegin_ on
  std::size_t earlyBegin_ = 0;  // are not in the input yet
  std::size_t earlyEnd_ = 0;
  bool heldMuch_ = false;
  bool afterBody_ = false;       // the last request had a body
  bool drained_ = false;         // the last read found nothing
  bool answeredAtOnce_ = false;  // the last response was small
  bool mayHaveMore_ = false;     // the last read filled all the room it had
  std::unique_ptr<Exchanges> exchanges_;
  InputBuffer& input_;
  http::RequestReader& reader_;
  http::BufferedResponseWriter& writer_;
  // The current request's body: none, or read to its end; not read yet; or given up on part-way
  // (too long, malformed, or the client went away).
  enum class Body { Read, Unread, Abandoned } body_ = Body::Read;
};

// ---- parking -------------------------------------------------------------------------------

// The blocks a parked connection lives in (its IdleConnection and its wait), given back when it
// wakes and kept by the thread for the next connection to park: clients that send request after
// request then cost no allocation, however many the loop wakes in one turn. A block is only
// handed out again for exactly its own size, so a parked connection never holds more than it
// needs; the thread keeps a bounded number of each size.
class ParkingBlocks {
 public:
  static void* take(std::size_t size) {
    for (Stack& stack : kept().stacks) {
      if (stack.size == size && !stack.blocks.empty()) {
        void* block = stack.blocks.back();
        stack.blocks.pop_back();
        return block;
      }
    }
    return ::operator new(size);
  }

  static void giveBack(void* memory, std::size_t size) {
    if (Stack* stack = kept().stackFor(size); stack != nullptr && stack->blocks.size() < kPerSize) {
      stack->blocks.push_back(memory);
      return;
    }
    ::operator delete(memory, size);
  }

 private:
  // Enough for every connection one turn of the loop can wake (Asio takes up to 128 events per
  // wait) to wake and park again before any block is freed.
  static constexpr std::size_t kPerSize = 256;

  struct Stack {
    std::size_t size = 0;  // 0: not used yet
    std::vector<void*> blocks;
  };
  struct Kept {
    std::array<Stack, 4> stacks;  // a parked connection, its read, its wait, its turn's end
    Stack* stackFor(std::size_t size) {
      for (Stack& stack : stacks)
        if (stack.size == size) return &stack;
      for (Stack& stack : stacks) {
        if (stack.size == 0) {
          stack.size = size;
          stack.blocks.reserve(kPerSize);
          return &stack;
        }
      }
      return nullptr;
    }
    ~Kept() {
      for (Stack& stack : stacks)
        for (void* block : stack.blocks) ::operator delete(block, stack.size);
    }
  };
  static Kept& kept() {
    thread_local Kept blocks;
    return blocks;
  }
};

// Allocates exactly what is asked for, from the thread's parking blocks. Asio otherwise hands an
// operation a recycled block of any larger earlier one, which a parked connection's wait would
// then hold for as long as it is idle.
template <typename T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <typename U>
  ExactAllocator(const ExactAllocator<U>&) {}
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(ParkingBlocks::take(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) { ParkingBlocks::giveBack(p, n * sizeof(T)); }
  bool operator==(const ExactAllocator&) const = default;
};

// A parked connection, in a parking block.
struct ParkedDeleter {
  void operator()(IdleConnection* idle) const {
    idle->~IdleConnection();
    ParkingBlocks::giveBack(idle, sizeof(IdleConnection));
  }
};
using ParkedConnection = std::unique_ptr<IdleConnection, ParkedDeleter>;

void awaitRequest(IdleConnection idle, const http::Handler& root);

// Serves the requests the client has sent, then parks the connection until it sends more.
asio::awaitable<void> serveConnection(IdleConnection idle, const http::Handler& root) {
  std::optional<IdleConnection> parked;
  bool heldMuch = false;
  {
    Connection connection(std::move(idle), root);
    if (co_await connection.run()) parked = connection.idle();
    heldMuch = connection.heldMuch();
  }
  // The one moment a connection's memory goes back to the system: what a large request needed,
  // once the connection has let go of it.
  if (heldMuch) platform::releaseFreedMemory();
  if (parked) awaitRequest(std::move(*parked), root);
}

// Serves the parked connection now that its client has sent something.
void resume(IdleConnection& parked, const http::Handler& root) {
  asio::co_spawn(parked.socket.get_executor(), serveConnection(std::move(parked), root), asio::detached);
}

// Waits for the parked connection's client to send something.
void armWait(ParkedConnection parked, const http::Handler& root) {
  Socket& socket = parked->socket;
  if (parked->drained) {
    // The last read found nothing, so a wait alone is safe; the read then takes the whole request.
    parked->drained = false;
    socket.async_wait(tcp::socket::wait_read,
                      asio::bind_allocator(ExactAllocator<void>(),
                                           [parked = std::move(parked), &root](const error_code& ec) {
                                             if (!ec) resume(*parked, root);
                                           }));
    return;
  }
  const asio::mutable_buffer first = asio::buffer(parked->first);
  socket.async_read_some(
      first, asio::bind_allocator(ExactAllocator<void>(),
                                  [parked = std::move(parked), &root](const error_code& ec, std::size_t n) {
                                    if (ec) return;  // the client left; the socket closes with `parked`
                                    parked->firstSize = n;
                                    resume(*parked, root);
                                  }));
}

// Waits until the client sends something, holding nothing but the socket and a few bytes
// meanwhile: an idle keep-alive connection costs no read buffer and no coroutine.
void awaitRequest(IdleConnection idle, const http::Handler& root) {
  ParkedConnection parked(new (ParkingBlocks::take(sizeof(IdleConnection))) IdleConnection(std::move(idle)));
  if (parked->drained || !parked->answeredAtOnce) return armWait(std::move(parked), root);
  // A small response just went out; the client needs a moment to read it and send its next request.
  // Other connections have their turn first, so that the parked read usually finds that request
  // rather than arming a wait for it. Nothing but the parked connection waits for the turn: no
  // coroutine, and what the connection borrowed is already given back. After a large response the
  // turn is not worth it: a file of a megabyte went out at two thirds of the rate with it.
  const auto executor = parked->socket.get_executor();
  asio::post(executor,
             asio::bind_allocator(ExactAllocator<void>(), [parked = std::move(parked), &root]() mutable {
               armWait(std::move(parked), root);
             }));
}

}  // namespace

void startConnection(Socket socket, const http::Handler& root) {
  // A new connection's request has usually come by the time it is accepted: it is read at once,
  // and only a connection that has sent nothing yet parks.
  asio::co_spawn(socket.get_executor(), serveConnection(IdleConnection{.socket = std::move(socket)}, root),
                 asio::detached);
}

}  // namespace server
