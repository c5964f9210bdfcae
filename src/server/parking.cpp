#include "server/parking.hpp"

#include <boost/asio/post.hpp>
#include <memory>
#include <new>
#include <utility>

#include "server/asio.hpp"
#include "server/spares.hpp"

namespace server {
namespace {

// A parked connection, in a parking block.
struct ParkedDeleter {
  void operator()(IdleConnection* idle) const {
    idle->~IdleConnection();
    ParkingBlocks::giveBack(idle, sizeof(IdleConnection));
  }
};
using ParkedConnection = std::unique_ptr<IdleConnection, ParkedDeleter>;

// Waits for the parked connection's client to send something.
void armWait(ParkedConnection parked, const http::Handler& root) {
  Socket& socket = parked->socket;
  if (parked->drained) {
    // The last read found nothing, so a wait alone is safe; the read then takes the whole request.
    parked->drained = false;
    socket.async_wait(tcp::socket::wait_read,
                      whileParked([parked = std::move(parked), &root](const error_code& ec) {
                        if (!ec) serveWhatCame(std::move(*parked), root);
                      }));
    return;
  }
  const asio::mutable_buffer first = asio::buffer(parked->first);
  socket.async_read_some(
      first, whileParked([parked = std::move(parked), &root](const error_code& ec, std::size_t n) {
        if (ec) return;  // the client left; the socket closes with `parked`
        parked->firstSize = n;
        serveWhatCame(std::move(*parked), root);
      }));
}

}  // namespace

void park(IdleConnection&& idle, const http::Handler& root) {
  ParkedConnection parked(new (ParkingBlocks::take(sizeof(IdleConnection))) IdleConnection(std::move(idle)));
  if (parked->drained || !parked->answeredSmall) return armWait(std::move(parked), root);
  // A small response just went out; the client needs a moment to read it and send its next request.
  // Other connections have their turn first, so that the parked read usually finds that request
  // rather than arming a wait for it. Nothing but the parked connection waits for the turn: no
  // coroutine, and what the connection borrowed is already given back. After a large response the
  // turn is not worth it: a file of a megabyte went out at two thirds of the rate with it.
  const auto executor = parked->socket.get_executor();
  asio::post(executor, whileParked([parked = std::move(parked), &root]() mutable {
               armWait(std::move(parked), root);
             }));
}

}  // namespace server
