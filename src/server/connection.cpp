// One connection, from its first request to its close.
//
//   Connection          serving while the client has sent something: read → answer → send, then
//                       close, or park once nothing is pending
//     serveAtOnce       the rule: each step done in the caller's turn, with no coroutine, while
//                       none has to wait (whole head, no body, an answer the socket takes at once)
//     run               the same steps as a coroutine, from the one serveAtOnce could not finish
//     readHead          the request head, through the input buffer (input_buffer.hpp)
//     answer            the handler's answer, with the keep-alive decision (shouldReuseConnection)
//     close             at once, or lingering while the client may still send
//     hadItsShare       a client that keeps sending gives way to the others every few requests
//   serving             serveWhatCame: at once, else handed to a coroutine; afterServing: the one
//                       moment a connection gives back its memory and parks
//   parking             between requests a connection is only its socket and a 64-byte read, or
//                       a wait when its last read found nothing (as before a new one's request)
//
// While busy, a connection borrows its input buffer, reader and writer from its thread; parked, it
// lives in blocks its thread keeps (spares.hpp).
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

#include "http/request_reader.hpp"
#include "http/response_writer.hpp"
#include "http/router.hpp"
#include "platform/memory.hpp"
#include "server/input_buffer.hpp"
#include "server/sender.hpp"
#include "server/spares.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// How long a closing connection waits for the client to finish sending.
constexpr auto kLingerTime = 500ms;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A response this small goes out in one write, and its client soon sends the next request.
constexpr std::size_t kSmallResponse = 64 * 1024;

// A client that keeps its socket full of requests has this many answered per turn of the event
// loop; then its thread's other connections, and new ones, have their turn.
constexpr int kRequestsPerTurn = 16;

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

// The step of an exchange where the connection's coroutine takes over from serveAtOnce.
struct Handover {
  enum class Step {
    ReadHead,    // read the next head
    NextTurn,    // it has had its share of this turn: read its next head in the loop's next turn
    MoreOfHead,  // wait for the rest of the head that has begun to come, then read it
    Answer,      // answer the head just read, then send
    Send,        // send the rest of the answer: `sent` bytes of it went out
    Refuse,      // answer the head the reader refused, then end
    Linger,      // the last answer went out: linger, then close
  } step = Step::ReadHead;
  std::size_t sent = 0;
  bool keepAlive = false;  // Send: the decision made for the answer
};

// How serving without waiting ended.
struct AtOnce {
  enum class Result { Idle, Ended, TakeOver } result = Result::Ended;
  Handover from;  // TakeOver: where the coroutine goes on

  static AtOnce idle() { return AtOnce{.result = Result::Idle, .from = {}}; }
  static AtOnce ended() { return AtOnce{.result = Result::Ended, .from = {}}; }
  static AtOnce takeOver(Handover from) { return AtOnce{.result = Result::TakeOver, .from = from}; }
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
        exchanges_(SpareExchanges::borrow()) {
    if (idle.afterBody) exchanges_->reader.skipStrayLineEnds();
  }
  ~Connection() { letGo(); }
  Connection(Connection&&) = default;  // into the coroutine that takes over
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the read buffer grew large at some point.
  bool heldMuch() const { return heldMuch_; }
  Socket::executor_type executor() { return socket_.get_executor(); }

  // Gives back what the connection borrowed for serving requests. When it is idle: the rest of
  // it, to wait for its next request.
  std::optional<IdleConnection> letGo(bool idle = false) {
    if (exchanges_) SpareExchanges::giveBack(std::move(exchanges_));
    if (!idle) return std::nullopt;
    return IdleConnection{.socket = std::move(socket_),
                          .afterBody = afterBody_,
                          .drained = drained_,
                          .answeredAtOnce = answeredAtOnce_};
  }

  // Serves the requests the client has sent, in the caller's turn, while none of them has to wait:
  // its whole head has come, it has no body, and its answer is small, in memory and taken by the
  // socket at once, as a typical request and its answer are. Idle when the connection waits for
  // its next request, Ended, or TakeOver from the first step that has to wait (run).
  AtOnce serveAtOnce() {
    for (;;) {
      switch (readHeadAtOnce()) {
        case HeadRead::Nothing:
          return AtOnce::idle();
        case HeadRead::Ended:
          return AtOnce::ended();
        case HeadRead::Partial:
          return AtOnce::takeOver(Handover{.step = Handover::Step::MoreOfHead});
        case HeadRead::Refused:
          return AtOnce::takeOver(Handover{.step = Handover::Step::Refuse});
        case HeadRead::Whole:
          break;
      }
      const http::RequestHead& head = reader().head();
      if (head.body.present()) return AtOnce::takeOver(Handover{.step = Handover::Step::Answer});
      body_ = Body::Read;
      callHandler(head);
      const bool keepAlive = finish(head);
      const WrittenAtOnce written = writeAtOnce(socket_, writer());
      switch (written.status) {
        case WrittenAtOnce::Status::Whole:
          break;
        case WrittenAtOnce::Status::Failed:
          writer().reportSent(written.error);
          return AtOnce::ended();
        case WrittenAtOnce::Status::Part:
        case WrittenAtOnce::Status::Later:
          return AtOnce::takeOver(
              Handover{.step = Handover::Step::Send, .sent = written.sent, .keepAlive = keepAlive});
      }
      writer().reportSent({});
      if (!keepAlive) {
        if (mustLinger(head)) return AtOnce::takeOver(Handover{.step = Handover::Step::Linger});
        closeNow();
        return AtOnce::ended();
      }
      if (!nextRequest()) return AtOnce::idle();
      if (hadItsShare()) return AtOnce::takeOver(Handover{.step = Handover::Step::NextTurn});
    }
  }

  // read → answer → send, from the step serveAtOnce handed over, while the client has sent
  // something. True when the connection is idle between requests, false when it has ended.
  asio::awaitable<bool> run(Handover from) {
    for (;;) {
      bool keepAlive = from.keepAlive;
      std::size_t sent = from.sent;
      if (from.step == Handover::Step::NextTurn) co_await yieldTurn(socket_);
      switch (from.step) {
        case Handover::Step::Refuse:
          co_await refuse();
          co_return false;
        case Handover::Step::Linger:
          co_await closeGracefully();
          co_return false;
        case Handover::Step::MoreOfHead:
          if (!co_await waitForBytes()) co_return false;  // the client left mid-request
          [[fallthrough]];
        case Handover::Step::NextTurn:  // has given way above
        case Handover::Step::ReadHead:
          switch (co_await readHead()) {
            case HeadRead::Nothing:
              co_return true;  // nothing has come yet
            case HeadRead::Partial:
            case HeadRead::Ended:
              co_return false;  // the client left mid-request
            case HeadRead::Refused:
              co_await refuse();
              co_return false;
            case HeadRead::Whole:
              break;
          }
          [[fallthrough]];
        case Handover::Step::Answer: {
          const std::optional<bool> decided = co_await answer(reader().head());
          if (!decided) co_return false;
          keepAlive = *decided;
          sent = 0;
          [[fallthrough]];
        }
        case Handover::Step::Send: {
          const error_code ec = co_await sendResponse(socket_, writer(), sent);
          writer().reportSent(ec);
          if (ec) co_return false;
        }
      }
      if (!keepAlive) {
        co_await close(reader().head());
        co_return false;
      }
      if (!nextRequest()) co_return true;
      from = Handover{.step = hadItsShare() ? Handover::Step::NextTurn : Handover::Step::ReadHead};
    }
  }

 private:
  InputBuffer& input() { return exchanges_->input; }
  http::RequestReader& reader() { return exchanges_->reader; }
  http::BufferedResponseWriter& writer() { return exchanges_->writer; }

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

  // Feeds the input to `take` until it is done; false when the client went away first.
  template <typename Take>
  asio::awaitable<bool> pumpUntilDone(Take take) {
    for (;;) {
      const InputBuffer::Outcome outcome = pump(take);
      if (outcome == InputBuffer::Outcome::Done) co_return true;
      if (outcome == InputBuffer::Outcome::Ended) co_return false;
      if (!co_await waitForBytes()) co_return false;
    }
  }

  template <typename Take>
  InputBuffer::Outcome pump(Take& take) {
    const InputBuffer::Outcome outcome =
        input().pump([this](std::span<char> room) { return readSome(room); }, take);
    if (input().grewLarge()) heldMuch_ = true;
    return outcome;
  }

  asio::awaitable<bool> waitForBytes() {
    error_code ec;
    co_await socket_.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // What reading the next head without waiting found.
  enum class HeadRead {
    Whole,    // a whole head, in reader().head()
    Refused,  // a head the reader refused
    Partial,  // some of a head: the rest has to come
    Nothing,  // nothing of a request is pending and nothing has come
    Ended,    // the client went away
  };

  HeadRead readHeadAtOnce() {
    using Status = http::RequestReader::Status;
    Status status = Status::NeedMore;
    auto take = [&](std::string_view pending) {
      status = reader().read(pending);
      if (status == Status::NeedMore) return TakeResult{};
      // A refused request's bytes are all dropped: the connection ends after the answer.
      return TakeResult{.taken = status == Status::Complete ? reader().consumed() : pending.size(),
                        .done = true};
    };
    switch (pump(take)) {
      case InputBuffer::Outcome::Done:
        return status == Status::Complete ? HeadRead::Whole : HeadRead::Refused;
      case InputBuffer::Outcome::Ended:
        return HeadRead::Ended;
      case InputBuffer::Outcome::WouldBlock:
        break;
    }
    if (!input().empty()) return HeadRead::Partial;
    drained_ = true;
    return HeadRead::Nothing;
  }

  // Reads until the reader has a whole head or refuses one, waiting for bytes as it must; Ended
  // when the client went away, Nothing when nothing of a request has come and the socket has
  // nothing yet: the connection then parks rather than waiting with all it holds. Never Partial.
  asio::awaitable<HeadRead> readHead() {
    for (;;) {
      const HeadRead read = readHeadAtOnce();
      if (read != HeadRead::Partial) co_return read;
      if (!co_await waitForBytes()) co_return HeadRead::Ended;
    }
  }

  // The answer to `head`, finished with the keep-alive decision; none when the connection failed.
  // A body the handler needs is read first.
  asio::awaitable<std::optional<bool>> answer(const http::RequestHead& head) {
    const http::BodyRule rule = http::bodyRule(head.request);
    body_ = head.body.present() ? Body::Unread : Body::Read;
    if (body_ == Body::Unread && rule.readFirst) {
      if (!co_await tellToContinue(head)) co_return std::nullopt;
      co_await skipBody(head.body, rule.limit);
    }
    callHandler(head);
    // A body no handler read is dropped now, and only now, when nothing else closes the
    // connection. A client waiting for "100 Continue" may send its body later or never: what
    // comes next on the connection is unclear.
    const bool mayNeverCome = head.expectsContinue && head.request.version >= 11;
    if (body_ == Body::Unread && wantsAnother(head) && !mayNeverCome)
      co_await skipBody(head.body, rule.limit);
    co_return finish(head);
  }

  void callHandler(const http::RequestHead& head) {
    writer().reset(head.request.method == "HEAD", head.request.version);
    root_.serve(writer(), head.request);
  }

  // Whether the client asked to send another request (HTTP/1.1 without "Connection: close",
  // HTTP/1.0 with "keep-alive") and the response as written allows it (a length the client can
  // tell, no "Connection: close").
  bool wantsAnother(const http::RequestHead& head) { return head.keepAlive && writer().allowsKeepAlive(); }

  // Whether the connection carries another request after this one, decided here only, once the
  // handler has returned and the body is dealt with: when both sides want it and the request's
  // body has been read to its end.
  bool shouldReuseConnection(const http::RequestHead& head) {
    return wantsAnother(head) && body_ == Body::Read;
  }

  // Completes the answer with the decision, which the writer's head then says; returns it.
  bool finish(const http::RequestHead& head) {
    const bool keepAlive = shouldReuseConnection(head);
    writer().finish(keepAlive, http::currentDate());
    answeredAtOnce_ = http::bytesOf(writer().wire()) <= kSmallResponse;
    return keepAlive;
  }

  // After an answer that kept the connection: ready for the next request; false when nothing of
  // it is pending.
  bool nextRequest() {
    afterBody_ = reader().head().body.present();
    reader().next();
    if (input().empty()) return false;
    if (afterBody_) reader().skipStrayLineEnds();
    return true;
  }

  // Whether the client, whose next request is pending, has had its share of the loop's turn.
  bool hadItsShare() {
    if (++servedInTurn_ < kRequestsPerTurn) return false;
    servedInTurn_ = 0;
    return true;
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
    const bool arrived = co_await pumpUntilDone([&](std::string_view pending) {
      std::size_t taken = 0;
      status = skipper.skip(pending, taken);
      return TakeResult{.taken = taken, .done = status != http::BodySkipper::Status::NeedMore};
    });
    body_ = arrived && status == http::BodySkipper::Status::Done ? Body::Read : Body::Abandoned;
  }

  // The answer to a request the reader refused, then the end of the connection.
  asio::awaitable<void> refuse() {
    input().release();
    const std::string answer = http::earlyResponse(reader().answer());
    error_code ec;
    co_await asio::async_write(socket_, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_await closeGracefully();
  }

  // Ends the connection after a response, lingering when it must.
  asio::awaitable<void> close(const http::RequestHead& head) {
    if (mustLinger(head))
      co_await closeGracefully();
    else
      closeNow();
  }

  // Whether closing has to linger. Lingering costs a timer and a further read; it is only needed
  // when the client may still send something that closing at once would answer with a reset,
  // losing the response it has not read yet: bytes it sent are unread, or the last read filled
  // all its room so more may be waiting. Whether more has come since is asked of the system
  // unless the client itself asked to close and sent no body: a client that expected to keep the
  // connection may have sent its next request already, and a body may be followed by the line
  // end some clients send after one.
  bool mustLinger(const http::RequestHead& head) {
    if (body_ != Body::Read || !input().empty() || mayHaveMore_) return true;
    const bool mayHaveSentMore = head.keepAlive || head.body.present();
    error_code ec;
    return mayHaveSentMore && (socket_.available(ec) > 0 || ec);
  }

  void closeNow() {
    error_code ignored;
    socket_.close(ignored);
  }

  // Stops sending, then reads what the client still sends for a short while, so that closing
  // does not reset the connection before the client has read the last response.
  asio::awaitable<void> closeGracefully() {
    input().release();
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
  bool afterBody_ = false;                // the last request had a body
  bool drained_ = false;                  // the last read found nothing
  bool answeredAtOnce_ = false;           // the last response was small
  bool mayHaveMore_ = false;              // the last read filled all the room it had
  int servedInTurn_ = 0;                  // requests answered since the connection last gave way
  std::unique_ptr<Exchanges> exchanges_;  // while serving requests
  // The current request's body: none, or read to its end; not read yet; or given up on part-way
  // (too long, malformed, or the client went away).
  enum class Body { Read, Unread, Abandoned } body_ = Body::Read;
};

// ---- parking -------------------------------------------------------------------------------

// A parked connection, in a parking block.
struct ParkedDeleter {
  void operator()(IdleConnection* idle) const {
    idle->~IdleConnection();
    ParkingBlocks::giveBack(idle, sizeof(IdleConnection));
  }
};
using ParkedConnection = std::unique_ptr<IdleConnection, ParkedDeleter>;

void awaitRequest(IdleConnection idle, const http::Handler& root);

// ---- serving -------------------------------------------------------------------------------

// The one moment a connection's memory goes back: what it borrowed for serving, then, to the
// system, what a large request needed; an idle connection then parks.
void afterServing(Connection& connection, bool idle, const http::Handler& root) {
  std::optional<IdleConnection> parked = connection.letGo(idle);
  if (connection.heldMuch()) platform::releaseFreedMemory();
  if (parked) awaitRequest(std::move(*parked), root);
}

// Goes on serving from the step where serving at once stopped, with the steps that wait.
asio::awaitable<void> serveFrom(Connection connection, Handover from, const http::Handler& root) {
  const bool idle = co_await connection.run(from);
  afterServing(connection, idle, root);
}

// Serves what the client has sent: at once while nothing has to wait, which is the rule, else in
// a coroutine from the first step that has to.
void serveWhatCame(IdleConnection idle, const http::Handler& root) {
  Connection connection(std::move(idle), root);
  AtOnce done;
  try {
    done = connection.serveAtOnce();
  } catch (...) {
    // As in the coroutine, whose end swallows it: a failure while serving (no memory) ends this
    // connection only, not the thread's loop nor the listener that may have called.
    done = AtOnce::ended();
  }
  if (done.result == AtOnce::Result::TakeOver) {
    const auto executor = connection.executor();
    asio::co_spawn(executor, serveFrom(std::move(connection), done.from, root), asio::detached);
    return;
  }
  afterServing(connection, done.result == AtOnce::Result::Idle, root);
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
                                             if (!ec) serveWhatCame(std::move(*parked), root);
                                           }));
    return;
  }
  const asio::mutable_buffer first = asio::buffer(parked->first);
  socket.async_read_some(
      first, asio::bind_allocator(ExactAllocator<void>(),
                                  [parked = std::move(parked), &root](const error_code& ec, std::size_t n) {
                                    if (ec) return;  // the client left; the socket closes with `parked`
                                    parked->firstSize = n;
                                    serveWhatCame(std::move(*parked), root);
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
  serveWhatCame(IdleConnection{.socket = std::move(socket)}, root);
}

}  // namespace server
