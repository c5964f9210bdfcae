// One connection's exchange, from its first request to its close, as steps that one driver runs.
//
//   Connection   the exchange: read → answer → send, then close, or park once nothing is pending.
//                Its state is the step it is at (Step); it reads through the input buffer, the
//                bytes the parked connection read first (readSome)
//   steps        step(), which runs steps until one must wait and returns what it waits for
//                (Wait), and the steps: the head, the body, the handler's answer, sending, after
//   decisions    the keep-alive decision (shouldReuseConnection, wantsAnother), giving way to
//                the others (hadItsShare), whether closing lingers (closing.hpp)
//   driving      serveWhatCame runs the first step() in the caller's turn, which is the rule (a
//                whole head, no body, an answer the socket takes at once): no coroutine then.
//                Only when a step must wait does a coroutine (drive) wait and call step() again.
//                afterServing: the one moment a connection gives back its memory and parks
//
// While busy, a connection borrows its input buffer, reader and writer from its thread; parked, it
// lives in blocks its thread keeps (spares.hpp, parking.hpp).
#include "server/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "http/request_reader.hpp"
#include "http/response_writer.hpp"
#include "http/router.hpp"
#include "platform/memory.hpp"
#include "server/asio.hpp"
#include "server/closing.hpp"
#include "server/input_buffer.hpp"
#include "server/parking.hpp"
#include "server/sender.hpp"
#include "server/spares.hpp"

namespace server {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A response this small goes out in one write, and its client soon sends the next request.
constexpr std::size_t kSmallResponse = 64 * 1024;

// A client that keeps its socket full of requests has this many answered per turn of the event
// loop; then its thread's other connections, and new ones, have their turn.
constexpr int kRequestsPerTurn = 16;

// What a connection's step waits for before it can go on.
enum class Wait {
  Read,    // bytes from the client
  Write,   // room in the socket
  Turn,    // the loop's next turn: its other connections have theirs first
  Linger,  // the lingering close (closing.hpp); the connection has ended after it
  Park,    // nothing of a request is pending: the connection parks (parking.hpp)
  End,     // nothing: the connection has ended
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
  Connection(Connection&&) = default;  // into the coroutine that waits for it
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the exchange's steps from the one it is at until one must wait; returns what it waits
  // for. `waited`: how the last wait ended; a failed one ends the connection.
  Wait step(const error_code& waited = {});

  // Whether the read buffer grew large at some point.
  bool heldMuch() const { return heldMuch_; }
  Socket& socket() { return socket_; }

  // Gives back what the connection borrowed for serving requests. When it is idle: the rest of
  // it, to wait for its next request.
  std::optional<IdleConnection> letGo(bool idle = false) {
    if (exchanges_) SpareExchanges::giveBack(std::move(exchanges_));
    if (!idle) return std::nullopt;
    return IdleConnection{.socket = std::move(socket_),
                          .afterBody = afterBody_,
                          .drained = drained_,
                          .answeredSmall = answeredSmall_};
  }

 private:
  // The steps of an exchange, in order; each names what it does when entered.
  enum class Step {
    ReadHead,   // read the next head
    Begin,      // a whole head has come: what its body needs first
    Continue,   // tell a client that asked for it to send its body
    SkipFirst,  // drop the body the handler must not see
    Handle,     // the handler's answer
    SkipAfter,  // drop the body no handler read, so that the connection carries another request
    Send,       // send the answer, finished with the keep-alive decision
    After,      // the answer went out: the next request, or close
    Refuse,     // answer the head the reader refused, then linger
    Linger,     // stop sending, then read what the client still sends for a while
    Closed,     // the connection has ended
  };

  InputBuffer& input() { return exchanges_->input; }
  http::RequestReader& reader() { return exchanges_->reader; }
  http::BufferedResponseWriter& writer() { return exchanges_->writer; }
  const http::RequestHead& head() { return exchanges_->reader.head(); }

  // The steps; each returns the step that comes next.
  Progress readHead(Step& next);
  Step begin();
  Step handle();
  Step finish();
  Step afterSending(Step at);
  Progress skipBody();
  void startSkipping();
  Wait waitToSend(Progress sent);
  bool waitFailed(const error_code& waited);
  bool nextRequest();

  // The input buffer's read: the bytes the parked connection read first, then the socket's.
  ReadResult readSome(std::span<char> room) {
    if (earlyBegin_ < earlyEnd_) {
      const std::size_t n = std::min(room.size(), earlyEnd_ - earlyBegin_);
      std::memcpy(room.data(), early_.data() + earlyBegin_, n);
      earlyBegin_ += n;
      return ReadResult{.status = Progress::Done, .size = n};
    }
    error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(room.data(), room.size()), ec);  // never blocks
    mayHaveMore_ = !ec && n == room.size();
    if (ec == asio::error::would_block) return ReadResult{.status = Progress::Again};
    if (ec) return ReadResult{.status = Progress::Ended};
    return ReadResult{.status = Progress::Done, .size = n};
  }

  template <typename Take>
  Progress pump(Take& take) {
    const Progress progress = input().pump([this](std::span<char> room) { return readSome(room); }, take);
    if (input().grewLarge()) heldMuch_ = true;
    return progress;
  }

  // Whether the client asked to send another request (HTTP/1.1 without "Connection: close",
  // HTTP/1.0 with "keep-alive") and the response as written allows it (a length the client can
  // tell, no "Connection: close").
  bool wantsAnother() { return head().keepAlive && writer().allowsKeepAlive(); }
  // Whether the connection carries another request after this one, decided here only, once the
  // handler has returned and the body is dealt with: when both sides want it and the request's
  // body has been read to its end.
  bool shouldReuseConnection() { return wantsAnother() && body_ == Body::Read; }
  bool hadItsShare();
  bool mustLinger();

  Socket socket_;
  const http::Handler& root_;
  std::array<char, 64> early_;  // bytes the parked connection read: those from earlyBegin_ on
  std::size_t earlyBegin_ = 0;  // are not in the input yet
  std::size_t earlyEnd_ = 0;
  Step step_ = Step::ReadHead;
  bool heldMuch_ = false;
  bool afterBody_ = false;                // the last request had a body
  bool drained_ = false;                  // the last read found nothing
  bool answeredSmall_ = false;            // the last response was small
  bool mayHaveMore_ = false;              // the last read filled all the room it had
  bool keepAlive_ = false;                // the decision made for the answer being sent
  int servedInTurn_ = 0;                  // requests answered since the connection last gave way
  std::unique_ptr<Exchanges> exchanges_;  // while serving requests
  // The current request's body: none, or read to its end; not read yet; or given up on part-way
  // (too long, malformed, or the client went away).
  enum class Body { Read, Unread, Abandoned } body_ = Body::Read;
  std::optional<http::BodySkipper> skipper_;  // while a body is dropped
  Sender sender_;
};

// ---- steps ---------------------------------------------------------------------------------

Wait Connection::step(const error_code& waited) {
  if (waited && !waitFailed(waited)) return Wait::End;
  // The step at hand is kept in `at`, and in step_ only when one waits: each step names the next,
  // and the next runs at once.
  Step at = step_;
  for (;;) {
    switch (at) {
      case Step::ReadHead:
        switch (readHead(at)) {
          case Progress::Ended:
            return Wait::End;
          case Progress::Again:
            step_ = at;
            if (!input().empty()) return Wait::Read;  // some of a head has come: the rest has to
            drained_ = true;
            return Wait::Park;
          case Progress::Done:
            continue;  // readHead named the next step
        }
        continue;
      case Step::Begin:
        at = begin();
        continue;
      case Step::Continue:
      case Step::Send:
      case Step::Refuse:
        if (const Progress sent = sender_.send(socket_); sent != Progress::Done) {
          step_ = at;
          return waitToSend(sent);
        }
        at = afterSending(at);
        continue;
      case Step::SkipFirst:
      case Step::SkipAfter:
        if (skipBody() == Progress::Again) {
          step_ = at;
          return Wait::Read;
        }
        at = at == Step::SkipFirst ? Step::Handle : finish();
        continue;
      case Step::Handle:
        at = handle();
        continue;
      case Step::After:
        if (!keepAlive_) {
          at = mustLinger() ? Step::Linger : Step::Closed;
          continue;
        }
        step_ = at = Step::ReadHead;
        if (!nextRequest()) return Wait::Park;
        if (hadItsShare()) return Wait::Turn;
        continue;  // the next request is pending: read it in this turn
      case Step::Linger:
        input().release();
        step_ = Step::Closed;
        return stopSending(socket_) ? Wait::Linger : Wait::End;
      case Step::Closed:
        step_ = Step::Closed;
        closeNow(socket_);
        return Wait::End;
    }
  }
}

// The socket failed or was closed while the step waited for it: a body being dropped is given up
// on, and the answer is still made (true); anything else ends the connection (false).
bool Connection::waitFailed(const error_code& waited) {
  if (step_ == Step::Send) writer().reportSent(waited);
  if (step_ != Step::SkipFirst && step_ != Step::SkipAfter) return false;
  body_ = Body::Abandoned;
  skipper_.reset();
  return true;
}

// The step after the send that `at` made has finished.
Connection::Step Connection::afterSending(Step at) {
  switch (at) {
    case Step::Continue:
      startSkipping();
      return Step::SkipFirst;
    case Step::Send:
      writer().reportSent({});
      return Step::After;
    default:  // Refuse
      return Step::Linger;
  }
}

// Reads until the reader has a whole head (Done, `next` Begin) or refuses one (Done, `next`
// Refuse, with the answer to the refusal); Again when nothing more can be read now, Ended when
// the client went away.
Progress Connection::readHead(Step& next) {
  using Status = http::RequestReader::Status;
  Status status = Status::NeedMore;
  auto take = [&](std::string_view pending) {
    status = reader().read(pending);
    if (status == Status::NeedMore) return TakeResult{};
    // A refused request's bytes are all dropped: the connection ends after the answer.
    return TakeResult{.taken = status == Status::Complete ? reader().consumed() : pending.size(),
                      .done = true};
  };
  const Progress progress = pump(take);
  if (progress != Progress::Done) return progress;
  next = Step::Begin;
  if (status != Status::Complete) {
    input().release();
    sender_.start(http::earlyResponse(reader().answer()));
    next = Step::Refuse;
  }
  return progress;
}

// The head is whole: a body the handler needs is read first, else the handler answers now.
Connection::Step Connection::begin() {
  body_ = head().body.present() ? Body::Unread : Body::Read;
  if (body_ == Body::Read || !http::bodyRule(head().request).readFirst) return Step::Handle;
  if (head().expectsContinue && head().request.version >= 11) {
    // A client that asked for it is told to send its body before the server reads it.
    sender_.start(kContinue);
    return Step::Continue;
  }
  startSkipping();
  return Step::SkipFirst;
}

// The handler's answer. A body no handler read is dropped then, and only then, when nothing else
// closes the connection. A client waiting for "100 Continue" may send its body later or never:
// what comes next on the connection is unclear.
Connection::Step Connection::handle() {
  writer().reset({.head = head().request.method == "HEAD", .version = head().request.version});
  root_.serve(writer(), head().request);
  const bool mayNeverCome = head().expectsContinue && head().request.version >= 11;
  if (body_ == Body::Unread && wantsAnother() && !mayNeverCome) {
    startSkipping();
    return Step::SkipAfter;
  }
  return finish();
}

// Completes the answer with the keep-alive decision, which the writer's head then says, and
// starts sending it.
Connection::Step Connection::finish() {
  keepAlive_ = shouldReuseConnection();
  writer().finish(keepAlive_, http::currentDate());
  answeredSmall_ = http::bytesOf(writer().wire()) <= kSmallResponse;
  sender_.start(writer());
  return Step::Send;
}

void Connection::startSkipping() {
  skipper_.emplace(head().body, http::bodyRule(head().request).limit);
}

// Counts and drops the body, up to its limit; body_ then tells how that ended. Again while more
// of it is to come.
Progress Connection::skipBody() {
  if (!skipper_) return Progress::Done;  // given up on while waiting
  http::BodySkipper::Status status = http::BodySkipper::Status::NeedMore;
  auto take = [&](std::string_view pending) {
    std::size_t taken = 0;
    status = skipper_->skip(pending, taken);
    return TakeResult{.taken = taken, .done = status != http::BodySkipper::Status::NeedMore};
  };
  const Progress progress = pump(take);
  if (progress == Progress::Again) return progress;
  body_ =
      progress == Progress::Done && status == http::BodySkipper::Status::Done ? Body::Read : Body::Abandoned;
  skipper_.reset();
  return Progress::Done;
}

// What a send that did not finish waits for; a failed one ends the connection, telling the
// writers of unsent bytes when it was the answer.
Wait Connection::waitToSend(Progress sent) {
  if (sent == Progress::Again) return sender_.waitsForRoom() ? Wait::Write : Wait::Turn;
  if (step_ == Step::Send) writer().reportSent(sender_.error());
  return Wait::End;
}

// After an answer that kept the connection: ready for the next request; false when nothing of
// it is pending.
bool Connection::nextRequest() {
  afterBody_ = head().body.present();
  reader().next();
  if (input().empty()) return false;
  if (afterBody_) reader().skipStrayLineEnds();
  return true;
}

// ---- decisions -----------------------------------------------------------------------------

// Whether the client, whose next request is pending, has had its share of the loop's turn.
bool Connection::hadItsShare() {
  if (++servedInTurn_ < kRequestsPerTurn) return false;
  servedInTurn_ = 0;
  return true;
}

// Closing at once could lose the client its last response when bytes it sent are unread (a body
// not read to its end, pending input, or a last read that filled all its room).
bool Connection::mustLinger() {
  return server::mustLinger(socket_, body_ != Body::Read || !input().empty() || mayHaveMore_,
                            head().keepAlive || head().body.present());
}

// ---- driving -------------------------------------------------------------------------------

// The connection's steps from where they stand; a failure while serving (no memory) ends this
// connection only, not the thread's loop nor the listener that may have called.
Wait stepSafely(Connection& connection, const error_code& waited = {}) {
  try {
    return connection.step(waited);
  } catch (...) {
    return Wait::End;
  }
}

// The one moment a connection's memory goes back: what it borrowed for serving, then, to the
// system, what a large request needed; an idle connection then parks.
void afterServing(Connection& connection, bool idle, const http::Handler& root) {
  std::optional<IdleConnection> parked = connection.letGo(idle);
  if (connection.heldMuch()) platform::releaseFreedMemory();
  if (parked) park(std::move(*parked), root);
}

// Waits for what the connection's step waits for, then runs its steps again, until it parks or
// ends. Waiting is all it does.
asio::awaitable<void> drive(Connection connection, Wait wait, const http::Handler& root) {
  Socket& socket = connection.socket();
  while (wait != Wait::Park && wait != Wait::End) {
    error_code ec;
    switch (wait) {
      case Wait::Read:
        co_await socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
        break;
      case Wait::Write:
        co_await socket.async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        break;
      case Wait::Turn:
        co_await asio::post(socket.get_executor(), asio::use_awaitable);
        break;
      case Wait::Linger:
        co_await linger(socket);
        break;
      case Wait::Park:
      case Wait::End:
        break;
    }
    wait = stepSafely(connection, ec);
  }
  afterServing(connection, wait == Wait::Park, root);
}

}  // namespace

void serveWhatCame(IdleConnection&& idle, const http::Handler& root) {
  // Memory that runs out for what serving needs beyond a step (the borrowed exchange, the
  // coroutine, a parking block, a wait) ends this connection only: the handler that called may be
  // a parked connection's, run by the loop itself.
  try {
    Connection connection(std::move(idle), root);
    // The first steps run in the caller's turn, and usually all: only a step that waits costs a
    // coroutine, from where it stands.
    const Wait wait = stepSafely(connection);
    if (wait == Wait::Park || wait == Wait::End) return afterServing(connection, wait == Wait::Park, root);
    const auto executor = connection.socket().get_executor();
    asio::co_spawn(executor, drive(std::move(connection), wait, root), asio::detached);
  } catch (...) {
  }
}

void startConnection(Socket socket, const http::Handler& root) {
  // A new connection's request has often come by the time it is accepted: it is read at once,
  // and a connection that has sent nothing yet parks.
  serveWhatCame(IdleConnection{.socket = std::move(socket)}, root);
}

}  // namespace server
