// The listener: where connections come from and which thread's loop serves each.
//
//   SystemOption       a socket option the system names at run time
//   Server::Impl       the loops, one per thread; acceptLoop → accept (one call where the system
//                      allows) → prepare (options the listener did not pass on) → the
//                      connection's loop; listen (bind, options passed on to connections)
//   Server             bind (names and address families), run (a thread per loop), stop
//   listenAndServe     the program's one call
#include "server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.hpp"
#include "platform/sockets.hpp"
#include "server/accept_backoff.hpp"
#include "server/connection.hpp"

namespace server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Connections accepted in a row before the accepting loop lets its other work run.
constexpr std::size_t kAcceptsPerTurn = 16;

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

}  // namespace

// Each thread runs an event loop of its own, and every connection lives on one of them, so that
// a connection's steps never run on two threads at once and need no strand or lock. The first
// loop also accepts, handing connections to the loops in turn.
struct Server::Impl {
  explicit Impl(const http::Handler& handler) : root(handler) {}

  asio::io_context& loop(std::size_t turn) {
    const std::size_t i = turn % (others.size() + 1);
    return i == 0 ? accepting : *others[i - 1];
  }

  asio::awaitable<void> acceptLoop() {
    std::chrono::milliseconds wait{0};
    for (std::size_t turn = 0;; ++turn) {
      asio::io_context& next = loop(turn);
      Socket socket(next);
      error_code ec = co_await accept(socket);
      if (ec == asio::error::operation_aborted) co_return;
      if (ec && isTemporary(ec)) {
        wait = nextAcceptWait(wait);
        platform::logLine("http: Accept error: " + ec.message() + "; retrying in " + formatWait(wait));
        asio::steady_timer timer(accepting, wait);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (ec) {
        result = ec;
        accepting.stop();
        co_return;
      }
      wait = 0ms;
      if (!prepare(socket)) continue;
      // The connection starts on its own loop's thread (at once when that is this one).
      asio::dispatch(
          next, [socket = std::move(socket), this]() mutable { startConnection(std::move(socket), root); });
    }
  }

  // Accepts the next connection into `socket`. Where the system accepts in one call
  // (platform::acceptConnection), the listener is waited for only when no connection is queued;
  // elsewhere Asio accepts.
  asio::awaitable<error_code> accept(Socket& socket) {
    using Status = platform::AcceptResult::Status;
    for (;;) {
      // A new connection is usually served at once, up to its close, within this turn of the
      // loop: after a few, the loop's other connections get their turn before more are taken.
      if (acceptedThisTurn == kAcceptsPerTurn) {
        acceptedThisTurn = 0;
        co_await asio::post(accepting, asio::use_awaitable);
      }
      const platform::AcceptResult got = platform::acceptConnection(acceptor.native_handle());
      error_code ec;
      switch (got.status) {
        case Status::Accepted:
          ++acceptedThisTurn;
          co_return socket.adopt(protocol, static_cast<Socket::native_handle_type>(got.socket));
        case Status::WouldBlock:
          acceptedThisTurn = 0;
          co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                       asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return ec;
          break;
        case Status::Failed:
          co_return error_code(got.error, boost::system::system_category());
        case Status::Unsupported:
          co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
          co_return ec;
      }
    }
  }

  // A connection waits in the event loop, never in a call, and sends small writes at once; false
  // when it cannot be made to.
  bool prepare(Socket& socket) {
    error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    if (ec) return false;
    if (noDelay == NoDelay::Unknown) {
      tcp::no_delay option;
      socket.get_option(option, ec);
      noDelay = !ec && option.value() ? NoDelay::Inherited : NoDelay::PerSocket;
    }
    if (noDelay == NoDelay::PerSocket)
      socket.set_option(tcp::no_delay(true), ec);  // only latency depends on it
    if (!platform::keepAliveCopiedOnAccept()) platform::setKeepAlive(socket.native_handle());
    return true;
  }

  // Listens on `endpoint`; on failure the acceptor is left closed.
  error_code listen(const tcp::endpoint& endpoint, bool dualStack) {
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
  // One loop per further thread. Declared first, so destroyed last: a pending accept on the
  // accepting loop holds a socket of one of them.
  std::vector<std::unique_ptr<asio::io_context>> others;
  asio::io_context accepting{1};  // run by the thread that calls run()
  tcp::acceptor acceptor{accepting};
  tcp protocol = tcp::v6();  // the listener's, and so its connections'
  // Whether accepted sockets come with TCP_NODELAY from the listener, found on the first one: Linux
  // copies it, and where a system does not, each connection has it set.
  enum class NoDelay { Unknown, Inherited, PerSocket } noDelay = NoDelay::Unknown;
  std::size_t acceptedThisTurn = 0;
  std::error_code result;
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
    unsigned long number = 0;
    try {
      number = std::stoul(port);
    } catch (...) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    if (number > 65535) return std::make_error_code(std::errc::invalid_argument);
    const auto portNumber = static_cast<unsigned short>(number);
    // Every local address: one dual-stack IPv6 socket where the system has IPv6, else IPv4.
    ec = impl_->listen(tcp::endpoint(tcp::v6(), portNumber), /*dualStack=*/true);
    if (ec.category() == boost::system::system_category() && platform::isMissingAddressFamily(ec.value()))
      ec = impl_->listen(tcp::endpoint(tcp::v4(), portNumber), /*dualStack=*/false);
    return ec;
  }
  tcp::resolver resolver(impl_->accepting);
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
  const auto endpoint = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : endpoint.port();
}

std::error_code Server::run(unsigned threads) {
  if (threads == 0) threads = platform::usableCores();
  while (impl_->others.size() + 1 < threads) impl_->others.push_back(std::make_unique<asio::io_context>(1));
  asio::co_spawn(impl_->accepting, impl_->acceptLoop(), asio::detached);
  // The other loops run until the accepting one stops, with or without connections.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::vector<std::thread> workers;
  for (const auto& loop : impl_->others) {
    keepRunning.push_back(asio::make_work_guard(*loop));
    workers.emplace_back([&loop = *loop] { loop.run(); });
  }
  impl_->accepting.run();
  for (const auto& loop : impl_->others) loop->stop();
  for (std::thread& worker : workers) worker.join();
  return impl_->result;
}

void Server::stop() {
  impl_->accepting.stop();
}

std::error_code listenAndServe(std::string_view address, const http::Handler& root) {
  Server server(root);
  if (std::error_code ec = server.bind(address)) return ec;
  return server.run();
}

}  // namespace server
