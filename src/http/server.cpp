#include "http/server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/accept_backoff.hpp"
#include "http/log.hpp"
#include "http/path.hpp"
#include "http/response_writer.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// The header block may reach 1 MiB; a further 4 KiB are read before the limit is enforced.
constexpr std::uint32_t kHeaderLimit = (1u << 20) + 4096;
constexpr std::uint32_t kHeaderLimitSlack = 4096;
// A body no handler read is discarded up to this many bytes so that the connection can be
// reused; a longer one ends the connection instead.
constexpr std::size_t kMaxDiscard = 256 * 1024;
// The same limit for a request about the whole server ("OPTIONS *").
constexpr std::size_t kMaxOptionsDiscard = 4096;
// The read buffer an idle keep-alive connection holds, enough for a typical request.
constexpr std::size_t kIdleReadSize = 512;
// How long a closing connection waits for the client to finish sending.
constexpr auto kLingerTime = 500ms;
// A response goes out at most this many bytes per turn of the event loop (see sendResponse).
constexpr std::size_t kWriteSlice = 64 * 1024;

// A request's header fault that the HTTP layer answers itself.
struct EarlyError {
  int status = 0;
  std::string body;
};

// Reads a request straight into a `Request`; body bytes are counted and dropped.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  Request request;
  std::size_t bodyLimit = SIZE_MAX;
  EarlyError fault;  // status 0 when the header was acceptable

 private:
  std::size_t countBody(std::string_view body, error_code& ec) {
    bodyRead_ += body.size();
    if (bodyRead_ > bodyLimit) ec = bhttp::error::body_limit;
    return body.size();
  }

  void on_request_impl(bhttp::verb, boost::beast::string_view method, boost::beast::string_view target,
                       int version, error_code&) override {
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
    request.version = version <= 10 ? 10 : 11;
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(bhttp::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code&) override {
    request.headers.add(std::string_view(name.data(), name.size()),
                        std::string_view(value.data(), value.size()));
  }
  void on_header_impl(error_code& ec) override {
    if (request.version >= 11) {
      int hosts = 0, encodings = 0;
      bool chunkedOnly = true;
      for (const Field& f : request.headers.items()) {
        if (equalsIgnoreCase(f.name, "Host")) ++hosts;
        if (equalsIgnoreCase(f.name, "Transfer-Encoding")) {
          ++encodings;
          chunkedOnly = chunkedOnly && equalsIgnoreCase(f.value, "chunked");
        }
      }
      if (encodings > 0 && (encodings > 1 || !chunkedOnly))
        fault = {501, "Unsupported transfer encoding"};
      else if (hosts == 0 && request.method != "CONNECT")
        fault = {400, "400 Bad Request: missing required Host header"};
      else if (hosts > 1)
        fault = {400, "400 Bad Request: too many Host headers"};
    }
    if (fault.status != 0) ec = bhttp::error::bad_field;
  }
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, error_code& ec) override {
    return countBody(std::string_view(body.data(), body.size()), ec);
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code& ec) override {
    return countBody(std::string_view(body.data(), body.size()), ec);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t bodyRead_ = 0;
};

// Whether a request line the parser refused for its version names a well-formed version other
// than HTTP/1.0 and 1.1, ended by CR LF; any other refusal is a malformed request.
bool namesOtherVersion(std::string_view head) {
  const std::size_t end = head.find("\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view line = head.substr(0, end);
  const std::string_view version = line.substr(line.rfind(' ') + 1);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

// The answer to a request the HTTP layer could not accept, or an empty fault when the connection
// should simply close (the client went away or stopped mid-request). `head` is what was read.
EarlyError faultFor(const error_code& ec, const RequestParser& parser, std::string_view head) {
  if (parser.fault.status != 0) return parser.fault;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
      ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category())
    return {};
  if (ec == bhttp::error::header_limit) return {431, "431 Request Header Fields Too Large"};
  if (ec == bhttp::error::bad_transfer_encoding) return {501, "Unsupported transfer encoding"};
  // The parser takes HTTP/1.0 and HTTP/1.1 only.
  if (ec == bhttp::error::bad_version && namesOtherVersion(head))
    return {505, "505 HTTP Version Not Supported"};
  return {400, "400 Bad Request"};
}

std::string earlyResponse(const EarlyError& fault) {
  std::string out = "HTTP/1.1 " + std::to_string(fault.status) + " ";
  out.append(statusText(fault.status));
  out.append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  out.append(fault.body);
  return out;
}

// Whether the request lets the connection stay open, as far as its own headers go.
bool requestKeepsAlive(const Request& request) {
  const std::string_view connection = request.headers.get("Connection");
  if (request.version >= 11) return !hasToken(connection, "close");
  return hasToken(connection, "keep-alive");
}

// Stops sending, then reads what the client still sends for a short while, so that closing does
// not reset the connection before the client has read our last response.
asio::awaitable<void> closeGracefully(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    asio::steady_timer timer(socket.get_executor(), kLingerTime);
    // The timer may fire in the same turn as the read that ends the loop: its handler then runs
    // after the socket is closed, even gone, and must not touch it. Both run on the socket's
    // executor, so the flag needs no lock.
    auto lingering = std::make_shared<bool>(true);
    timer.async_wait([&socket, lingering](const error_code& e) {
      error_code ignored;
      if (!e && *lingering) socket.cancel(ignored);
    });
    char scratch[2048];
    for (;;) {
      co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    *lingering = false;
    timer.cancel();
  }
  socket.close(ec);
}

struct Outcome {
  bool keepOpen = false;
  bool graceful = true;
  // The client may still be sending: a request not read to its end, or an early error.
  bool unread = true;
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

// Sends `buffers` one slice per turn: after each slice the connection lets every other ready
// one have its turn. Handing the system a whole large body at once lets a few connections fill
// their socket buffers with megabytes while the others wait; with 1,000 clients of a 1 MB body
// that more than doubled the slowest responses and lowered throughput.
asio::awaitable<error_code> sendResponse(tcp::socket& socket, std::span<const asio::const_buffer> buffers) {
  boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(buffers);
  std::size_t left = boost::beast::buffer_bytes(buffers);
  error_code ec;
  while (left > 0) {
    const std::size_t n = co_await socket.async_write_some(boost::beast::buffers_prefix(kWriteSlice, rest),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    rest.consume(n);
    left -= n;
    if (left > 0) co_await asio::post(socket.get_executor(), asio::use_awaitable);
  }
  co_return ec;
}

// Reads one request, runs the handler and sends the response.
asio::awaitable<Outcome> serveOne(tcp::socket& socket, boost::beast::flat_buffer& buffer, const Handler& root,
                                  DateText& date) {
  RequestParser parser;
  // The parser's own limit is only approximate at its edge; the exact one is checked below on the
  // number of bytes the header took.
  parser.header_limit(kHeaderLimit + kHeaderLimitSlack);
  parser.body_limit(boost::none);
  error_code ec;
  const std::size_t headerBytes = co_await bhttp::async_read_header(
      socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));

  EarlyError fault;
  std::optional<ParsedTarget> target;
  if (!ec && headerBytes > kHeaderLimit) {
    fault = {431, "431 Request Header Fields Too Large"};
  } else if (ec) {
    const auto head = buffer.data();
    fault = faultFor(ec, parser, std::string_view(static_cast<const char*>(head.data()), head.size()));
    if (fault.status == 0) co_return Outcome{false, false};
  } else if (!(target = parseTarget(parser.request.method, parser.request.target))) {
    fault = {400, "400 Bad Request"};
  }
  if (fault.status != 0) {
    const std::string response = earlyResponse(fault);
    co_await asio::async_write(socket, asio::buffer(response), asio::redirect_error(asio::use_awaitable, ec));
    co_return Outcome{false, !ec};
  }

  Request& request = parser.request;
  request.path = std::move(target->path);
  request.rawQuery = std::move(target->rawQuery);

  BufferedResponseWriter writer(request.method == "HEAD", request.version);
  root.serve(writer, request);

  // No handler reads the body: drop it before answering so that the connection can carry the
  // next request, unless that would mean reading a lot.
  bool keepAlive = requestKeepsAlive(request);
  if (!parser.is_done()) {
    const bool optionsStar = request.target == "*" && request.method == "OPTIONS";
    parser.bodyLimit = optionsStar ? kMaxOptionsDiscard : kMaxDiscard;
    const auto length = parser.content_length();
    if (hasToken(request.headers.get("Expect"), "100-continue") || (length && *length > parser.bodyLimit)) {
      // The client may still be waiting to send, or sending more than is worth reading.
      keepAlive = false;
    } else {
      co_await bhttp::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) keepAlive = false;
    }
  }

  writer.finish(keepAlive, date.at(std::time(nullptr)));
  // The header block and the body pieces go out gathered; a response rarely has more than a
  // few, so their list lives on the frame.
  const std::vector<std::string_view>& wire = writer.wire();
  std::array<asio::const_buffer, 8> few;
  std::vector<asio::const_buffer> many;
  std::span<const asio::const_buffer> buffers;
  if (wire.size() <= few.size()) {
    for (std::size_t i = 0; i < wire.size(); ++i) few[i] = asio::const_buffer(wire[i].data(), wire[i].size());
    buffers = std::span<const asio::const_buffer>(few.data(), wire.size());
  } else {
    for (std::string_view piece : wire) many.emplace_back(piece.data(), piece.size());
    buffers = many;
  }
  ec = co_await sendResponse(socket, buffers);
  writer.reportSent(ec);
  if (ec) co_return Outcome{false, false};
  co_return Outcome{!writer.closeAfter(), true, !parser.is_done() || buffer.size() > 0};
}

// One connection: its requests in turn until either side ends it.
asio::awaitable<void> session(tcp::socket socket, const Handler& root) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  boost::beast::flat_buffer buffer;
  DateText date;
  Outcome outcome{true, true};
  while (outcome.keepOpen) {
    if (buffer.size() == 0) {
      // An idle connection holds only a small read buffer: a larger one that the last request
      // needed is given back first. Waiting by reading (not by waiting for readiness) spares a
      // system call per request, and the buffer is reused for the next request.
      if (buffer.capacity() > kIdleReadSize) buffer = boost::beast::flat_buffer();
      const std::size_t n = co_await socket.async_read_some(buffer.prepare(kIdleReadSize),
                                                            asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      buffer.commit(n);
    }
    outcome = co_await serveOne(socket, buffer, root, date);
  }
  buffer = boost::beast::flat_buffer();
  if (!outcome.graceful) co_return;
  // Lingering costs a timer and a further read per connection; it is only needed when the
  // client may still send something that closing now would answer with a reset.
  if (outcome.unread || socket.available(ec) > 0 || ec)
    co_await closeGracefully(socket);
  else
    socket.close(ec);
}

// Accept failures that may pass: running out of descriptors or memory, an aborted handshake.
bool isTemporary(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
#ifdef _WIN32
  // Winsock's own numbers for the same conditions.
  switch (ec.value()) {
    case WSAEMFILE:
    case WSAENOBUFS:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
    case WSAETIMEDOUT:
      return true;
    default:
      return false;
  }
#else
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case ETIMEDOUT:
    case EPROTO:
      return true;
    default:
      return false;
  }
#endif
}

#ifdef _WIN32
// With SO_REUSEADDR, Windows lets a second socket bind a port that is already listening; this
// option makes binding a taken port fail instead, as it does elsewhere.
struct ExclusiveAddressUse {
  int value = 1;
  template <class Protocol>
  int level(const Protocol&) const {
    return SOL_SOCKET;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return SO_EXCLUSIVEADDRUSE;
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
#endif

// The cores this process may run on: more threads than that only take turns on them.
unsigned usableCores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

struct Server::Impl {
  explicit Impl(const Handler& handler) : root(handler) {}

  asio::awaitable<void> acceptLoop() {
    std::chrono::milliseconds wait{0};
    for (;;) {
      error_code ec;
      // A connection's handlers need a strand only when several threads run the context.
      const asio::any_io_executor executor = threads > 1 ? asio::any_io_executor(asio::make_strand(context))
                                                         : asio::any_io_executor(context.get_executor());
      tcp::socket socket =
          co_await acceptor.async_accept(executor, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec && isTemporary(ec)) {
        wait = nextAcceptWait(wait);
        logLine("http: Accept error: " + ec.message() + "; retrying in " + formatWait(wait));
        asio::steady_timer timer(context, wait);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      if (ec) {
        result = ec;
        context.stop();
        co_return;
      }
      wait = 0ms;
      asio::co_spawn(executor, session(std::move(socket), root), asio::detached);
    }
  }

  const Handler& root;
  unsigned threads = 1;  // how many run the context
  asio::io_context context;
  tcp::acceptor acceptor{context};
  std::error_code result;
};

Server::Server(const Handler& root) : impl_(std::make_unique<Impl>(root)) {}
Server::~Server() = default;

namespace {

error_code listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint, bool dualStack) {
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && dualStack) acceptor.set_option(asio::ip::v6_only(false), ec);
#ifdef _WIN32
  if (!ec) acceptor.set_option(ExclusiveAddressUse{}, ec);
#else
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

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
    ec = listenOn(impl_->acceptor, tcp::endpoint(tcp::v6(), portNumber), true);
    const int failure = ec.value();
#ifdef _WIN32
    if (failure == WSAEAFNOSUPPORT || failure == WSAEADDRNOTAVAIL || failure == WSAENOPROTOOPT ||
        failure == WSAEINVAL || failure == WSAEPROTONOSUPPORT)
#else
    if (failure == EAFNOSUPPORT || failure == EADDRNOTAVAIL || failure == ENOPROTOOPT || failure == EINVAL ||
        failure == EPROTONOSUPPORT)
#endif
      ec = listenOn(impl_->acceptor, tcp::endpoint(tcp::v4(), portNumber), false);
    return ec;
  }
  tcp::resolver resolver(impl_->context);
  const auto results =
      resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return ec;
  for (const auto& entry : results) {
    ec = listenOn(impl_->acceptor, entry.endpoint(), false);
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
  if (threads == 0) threads = usableCores();
  impl_->threads = threads;
  asio::co_spawn(impl_->context, impl_->acceptLoop(), asio::detached);
  std::vector<std::thread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([this] { impl_->context.run(); });
  impl_->context.run();
  for (std::thread& worker : workers) worker.join();
  return impl_->result;
}

void Server::stop() {
  impl_->context.stop();
}

std::error_code listenAndServe(std::string_view address, const Handler& root) {
  Server server(root);
  if (std::error_code ec = server.bind(address)) return ec;
  return server.run();
}

}  // namespace http
