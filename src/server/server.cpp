// The listener: where connections come from and which thread's loop serves each.
//
//   SystemOption       a socket option the system names at run time
//   Loop               one event loop, its thread's handle on the listener and its accept count
//   Server::Impl       the loops; acceptLoop (one per loop that accepts) → accept (one call where
//                      the system allows) → prepare (options the listener did not pass on) → the
//                      connection, on the loop that accepted it; the shared back-off after a
//                      failure; makeLoops (all before serving); listen (bind, options passed on)
//   Server             bind (names and address families), run (a thread per loop), stop
//   listenAndServe     the program's one call
#include "server/server.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.hpp"
#include "platform/open_files.hpp"
#include "platform/sockets.hpp"
#include "server/accept_backoff.hpp"
#include "server/asio.hpp"
#include "server/connection.hpp"

namespace server {
namespace {

using namespace std::chrono_literals;

// Connections accepted in a row before the accepting loop lets its other work run.
constexpr std::size_t kAcceptsPerTurn = 16;

// How many connections more than the loop that holds fewest a loop may hold before the
// connections it accepts go to that one instead.
constexpr std::size_t kUnevenness = 2;

// What a loop holds of its own: its event set (epoll), the set's wake-up and timer descriptors,
// and its handle on the listener. Loops take at most half of the process's descriptors, so that
// a low limit still leaves the other half to connections.
constexpr unsigned long kDescriptorsPerLoop = 4;

// Accept failures that may pass: running out of descriptors or memory, an aborted handshake.
bool isTemporary(const error_code& ec) {
  return ec.category() == boost::system::system_category() && platform::isTemporaryAcceptError(ec.value());
}

// A socket option the system names at run time (platform/sockets.hpp), set to 1.
struct SystemOption {
  platform::SocketOption option;
  int value = 1;
  template <class Protocol>
  int level(const Protocol&) const {
    return option.level;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return option.name;
  }
  template <class Protocol>
  const void* data(const Protocol&) const {
    return &value;
  }
  template <class Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof value;
  }
};

// One thread's event loop. Every connection lives on one loop, so that its steps never run on two
// threads at once and need no strand or lock.
struct Loop {
  OpenCount open{0};  // its open connections; outlives the context, whose sockets count in it
  asio::io_context context{1};
  // This loop's handle on the listening socket where each loop accepts for itself; making it
  // makes the loop's event set, so that a loop that cannot have one is never made.
  tcp::acceptor listener{context};
  std::size_t acceptedThisTurn = 0;  // connections taken since the loop last let others run
};

}  // namespace

// Where the system lets every loop wait on the listener (Linux), each accepts its own
// connections, so that no one thread holds up the others' new connections; elsewhere the first
// loop accepts and hands connections to the loops in turn.
struct Server::Impl {
  explicit Impl(const http::Handler& handler) : root(handler), firstLoop(new Loop) {
    loops.emplace_back(firstLoop);
  }
  // The first loop goes first: where it accepts for all, its pending accept holds a socket of
  // another loop.
  ~Impl() { loops.front().reset(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The first loop, which the listener is bound on; safe from any thread, while run() makes more.
  Loop& first() { return *firstLoop; }

  // The loop to serve the next connection that `accepting` takes: its own, unless that holds more
  // than a few connections above the loop that holds fewest, which then takes it. Connections so
  // spread over the loops, and cross to another thread only where the loops took unevenly: a
  // burst of new keep-alive connections finds one loop awake first, which would otherwise keep
  // most of them for their whole lives.
  Loop& servingLoop(Loop& accepting) {
    if (!eachAccepts) return *loops[handedOut++ % loops.size()];
    const std::size_t own = accepting.open.load(std::memory_order_relaxed);
    Loop* fewest = &accepting;
    std::size_t least = own;
    for (const auto& loop : loops) {
      const std::size_t open = loop->open.load(std::memory_order_relaxed);
      if (open < least) {
        least = open;
        fewest = loop.get();
      }
    }
    return own <= least + kUnevenness ? accepting : *fewest;
  }

  // Accepts connections on `loop` until serving stops or accepting fails for good. Anything that
  // goes wrong in accepting one connection, a socket or timer that cannot be made included, is a
  // failure that may pass: it is waited out and logged, never the end of accepting.
  asio::awaitable<void> acceptLoop(Loop& loop) {
    for (;;) {
      Accepted got;
      try {
        got = co_await accept(loop);
        if (!got.failure) {
          backoff.succeeded();
          // The connection starts on its own loop's thread (at once when that is this one).
          if (prepare(*got.socket))
            asio::dispatch(got.serving->context, [socket = std::move(*got.socket), this]() mutable {
              startConnection(std::move(socket), root);
            });
          continue;
        }
      } catch (const boost::system::system_error& e) {
        got = Accepted::failed(e.code(), /*mayPass=*/true);
      } catch (...) {
        // The one other way that making a socket or a handler fails.
        got = Accepted::failed(asio::error::no_memory, /*mayPass=*/true);
      }
      if (got.failure == asio::error::operation_aborted) co_return;
      if (!got.mayPass && !isTemporary(got.failure)) {
        endServing(got.failure);
        co_return;
      }
      bool goOn = true;
      try {
        goOn = co_await waitAfterFailure(loop, got.failure);
      } catch (...) {
        // No memory even for the wait: try again at once rather than stop accepting.
      }
      if (!goOn) co_return;
    }
  }

  // Waits out the back-off that a temporary failure calls for, logging it when this failure began
  // it; false when serving stopped meanwhile.
  asio::awaitable<bool> waitAfterFailure(Loop& loop, const error_code& failure) {
    error_code ec;
    const AcceptBackoff::Wait wait = backoff.failed(AcceptBackoff::Clock::now());
    if (wait.length != 0ms)
      platform::logLine("http: Accept error: " + failure.message() + "; retrying in " +
                        formatWait(wait.length));
    asio::steady_timer timer(loop.context, wait.until);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return ec != asio::error::operation_aborted;
  }

  // What accepting one connection gave.
  struct Accepted {
    std::optional<Socket> socket;  // the connection, joined to the loop that is to serve it
    Loop* serving = nullptr;
    error_code failure;    // or why there is none
    bool mayPass = false;  // the connection came, but its socket could not be made: the listener is fine

    static Accepted failed(const error_code& failure, bool mayPass = false) {
      Accepted none;
      none.failure = failure;
      none.mayPass = mayPass;
      return none;
    }
  };

  // Accepts the next connection on `loop`. Where the system accepts in one call
  // (platform::acceptConnection), the listener is waited for only when no connection is queued,
  // and the loop to serve the connection is chosen once it has come; elsewhere Asio accepts, into a
  // socket of the loop whose turn it is.
  asio::awaitable<Accepted> accept(Loop& loop) {
    using Status = platform::AcceptResult::Status;
    for (;;) {
      // A new connection is usually served at once, up to its close, within this turn of the
      // loop: after a few, the loop's other connections get their turn before more are taken.
      if (loop.acceptedThisTurn == kAcceptsPerTurn) {
        loop.acceptedThisTurn = 0;
        co_await asio::post(loop.context, asio::use_awaitable);
      }
      const platform::AcceptResult got = platform::acceptConnection(loop.listener.native_handle());
      Accepted accepted;
      error_code ec;
      switch (got.status) {
        case Status::Accepted: {
          ++loop.acceptedThisTurn;
          accepted.serving = &servingLoop(loop);
          accepted.socket.emplace(accepted.serving->context);
          const auto handle = static_cast<Socket::native_handle_type>(got.socket);
          accepted.failure = accepted.socket->adopt(protocol, handle, accepted.serving->open);
          accepted.mayPass = true;  // a failure here is this connection's (the event set's limit)
          co_return accepted;
        }
        case Status::WouldBlock:
          // Another loop may have taken the connection that woke this one: it waits again.
          loop.acceptedThisTurn = 0;
          co_await loop.listener.async_wait(tcp::acceptor::wait_read,
                                            asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return Accepted::failed(ec);
          break;
        case Status::Failed:
          co_return Accepted::failed(error_code(got.error, boost::system::system_category()));
        case Status::Unsupported:
          accepted.serving = &servingLoop(loop);
          accepted.socket.emplace(accepted.serving->context);
          co_await loop.listener.async_accept(*accepted.socket,
                                              asio::redirect_error(asio::use_awaitable, ec));
          accepted.failure = ec;
          co_return accepted;
      }
    }
  }

  // A connection waits in the event loop, never in a call, and sends small writes at once; false
  // when it cannot be made to.
  bool prepare(Socket& socket) {
    error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    if (ec) return false;
    NoDelay known = noDelay.load(std::memory_order_relaxed);
    if (known == NoDelay::Unknown) {
      tcp::no_delay option;
      socket.get_option(option, ec);
      known = !ec && option.value() ? NoDelay::Inherited : NoDelay::PerSocket;
      noDelay.store(known, std::memory_order_relaxed);
    }
    if (known == NoDelay::PerSocket)
      socket.set_option(tcp::no_delay(true), ec);  // only latency depends on it
    if (!platform::keepAliveCopiedOnAccept()) platform::setKeepAlive(socket.native_handle());
    return true;
  }

  // Makes up to `count` loops in all, each with its event set and its handle on the listener,
  // before any serves: a loop the system cannot give what it needs (descriptors, memory) is not
  // made, and serving goes on with those that are.
  void makeLoops(unsigned count) {
    if (const unsigned long limit = platform::openFilesLimit(); limit != 0)
      count = static_cast<unsigned>(
          std::min<unsigned long>(count, std::max(1ul, limit / 2 / kDescriptorsPerLoop)));
    eachAccepts = platform::eachLoopAccepts();
    while (loops.size() < count) {
      try {
        auto loop = std::make_unique<Loop>();
        if (eachAccepts) {
          const std::intptr_t handle = platform::shareListener(first().listener.native_handle());
          if (handle < 0) break;
          error_code ec;
          loop->listener.assign(protocol, static_cast<tcp::acceptor::native_handle_type>(handle), ec);
          if (ec) break;  // the handle closes with the loop
        }
        const std::lock_guard lock(loopsMutex);
        loops.push_back(std::move(loop));
      } catch (...) {
        break;
      }
    }
    // One loop woken per connection rather than all: where that cannot be had, every waiting loop
    // wakes, and the one that takes the connection serves it.
    if (eachAccepts && loops.size() > 1)
      for (const auto& loop : loops) (void)platform::wakeOneLoopPerConnection(loop->listener.native_handle());
  }

  // Ends serving on every loop with `ec`, the error that ended accepting for good.
  void endServing(const error_code& ec) {
    {
      const std::lock_guard lock(resultMutex);
      if (!result) result = ec;
    }
    stopAll();
  }

  void stopAll() {
    const std::lock_guard lock(loopsMutex);
    for (const auto& loop : loops) loop->context.stop();
  }

  // Listens on `endpoint`; on failure the listener is left closed.
  error_code listen(const tcp::endpoint& endpoint, bool dualStack) {
    tcp::acceptor& acceptor = first().listener;
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec && dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.set_option(SystemOption{platform::exclusiveBindOption()}, ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);  // accept() takes what is queued, then waits
    if (ec) {
      error_code ignored;
      acceptor.close(ignored);
      return ec;
    }
    // Connections take the option from the listener where the system copies it (see prepare).
    error_code ignored;
    acceptor.set_option(tcp::no_delay(true), ignored);
    // Dead peers found and their connections closed. No TCP_DEFER_ACCEPT: it saved 3.4 system
    // calls and 3 µs of CPU per connection, but a burst of silent connections overflows it into
    // SYN cookies, and some connections made from those never see their client's close; their
    // probes are answered by the client's TIME_WAIT, which each probe renews, so they stay for ever.
    platform::setKeepAlive(acceptor.native_handle());
    protocol = endpoint.protocol();
    return ec;
  }

  const http::Handler& root;
  // The loops; the first is run by the thread that calls run(), and its listener is the one bound.
  // Each loop's handle on the listener is its own, so each is closed before its loop goes.
  // Made by run() while another thread may stop the server: their list changes under the mutex.
  std::vector<std::unique_ptr<Loop>> loops;
  Loop* const firstLoop;  // loops.front(), which never moves
  std::mutex loopsMutex;
  bool eachAccepts = false;   // every loop accepts for itself, rather than the first for all
  std::size_t handedOut = 0;  // where the first loop accepts for all: connections handed out
  tcp protocol = tcp::v6();   // the listener's, and so its connections'
  // Whether accepted sockets come with TCP_NODELAY from the listener, found on the first one: Linux
  // copies it, and where a system does not, each connection has it set.
  enum class NoDelay { Unknown, Inherited, PerSocket };
  std::atomic<NoDelay> noDelay = NoDelay::Unknown;
  AcceptBackoff backoff;
  std::mutex resultMutex;
  std::error_code result;  // what ended accepting for good
};

Server::Server(const http::Handler& root) : impl_(std::make_unique<Impl>(root)) {}
Server::~Server() = default;

std::error_code Server::bind(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::make_error_code(std::errc::invalid_argument);
  std::string host(address.substr(0, colon));
  const std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  error_code ec;
  if (host.empty()) {
    unsigned short portNumber = 0;
    const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (failure != std::errc() || end != port.data() + port.size() || port.empty())
      return std::make_error_code(std::errc::invalid_argument);
    // Every local address: one dual-stack IPv6 socket where the system has IPv6, else IPv4.
    ec = impl_->listen(tcp::endpoint(tcp::v6(), portNumber), /*dualStack=*/true);
    if (ec.category() == boost::system::system_category() && platform::isMissingAddressFamily(ec.value()))
      ec = impl_->listen(tcp::endpoint(tcp::v4(), portNumber), /*dualStack=*/false);
    return ec;
  }
  tcp::resolver resolver(impl_->first().context);
  const auto results =
      resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  for (const auto& entry : results) {
    ec = impl_->listen(entry.endpoint(), /*dualStack=*/false);
    if (!ec) break;
  }
  return ec;
}

unsigned short Server::port() const {
  error_code ec;
  const auto endpoint = impl_->first().listener.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

std::error_code Server::run(unsigned threads) {
  Impl& impl = *impl_;
  impl.makeLoops(threads == 0 ? platform::usableCores() : threads);
  // Every loop runs until stop() or an accept failure for good stops them all, with or without
  // connections; the first runs on this thread. A loop no thread can be had for is not kept.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::vector<std::thread> workers;
  for (std::size_t i = 1; i < impl.loops.size(); ++i) {
    Loop& loop = *impl.loops[i];
    keepRunning.push_back(asio::make_work_guard(loop.context));
    try {
      workers.emplace_back([&loop] { loop.context.run(); });
    } catch (...) {
      keepRunning.pop_back();
      const std::lock_guard lock(impl.loopsMutex);
      impl.loops.resize(i);
      break;
    }
  }
  for (const auto& loop : impl.loops) {
    if (impl.eachAccepts || loop == impl.loops.front())
      asio::co_spawn(loop->context, impl.acceptLoop(*loop),
                     [](const std::exception_ptr&) {});  // lets none out
  }
  impl.first().context.run();
  impl.stopAll();
  for (std::thread& worker : workers) worker.join();
  return impl.result;
}

void Server::stop() {
  impl_->stopAll();
}

std::error_code listenAndServe(std::string_view address, const http::Handler& root) {
  Server server(root);
  if (std::error_code ec = server.bind(address)) return ec;
  return server.run();
}

}  // namespace server
