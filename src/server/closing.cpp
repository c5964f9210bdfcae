#include "server/closing.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "server/asio.hpp"

namespace server {
namespace {

using namespace std::chrono_literals;

// How long a closing connection waits for the client to finish sending.
constexpr auto kLingerTime = 500ms;

}  // namespace

// Lingering costs a timer and a further read; it is only needed when the client may still send
// something that closing at once would answer with a reset, losing the response it has not read
// yet. Unless the client itself asked to close and sent no body, whether more has come is asked
// of the system: a client that expected to keep the connection may have sent its next request
// already, and a body may be followed by the line end some clients send after one.
bool mustLinger(Socket& socket, bool unread, bool mayHaveSentMore) {
  if (unread) return true;
  error_code ec;
  return mayHaveSentMore && (socket.available(ec) > 0 || ec);
}

void closeNow(Socket& socket) {
  error_code ignored;
  socket.close(ignored);
}

bool stopSending(Socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) closeNow(socket);
  return !ec;
}

asio::awaitable<void> linger(Socket& socket) {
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
  error_code ec;
  for (;;) {
    co_await socket.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  *lingering = false;
  timer.cancel();
  closeNow(socket);
}

}  // namespace server
