#include "server/socket.hpp"

#include <boost/asio/detail/socket_ops.hpp>
#include <boost/version.hpp>

namespace server {

namespace socket_ops = boost::asio::detail::socket_ops;

boost::system::error_code Socket::adopt(const boost::asio::ip::tcp& protocol, native_handle_type handle,
                                        OpenCount& open) {
  const auto closeHandle = [handle] {
    socket_ops::state_type state = 0;
    boost::system::error_code ignored;
    socket_ops::close(handle, state, /*destruction=*/true, ignored);
  };
  boost::system::error_code ec;
  try {
    assign(protocol, handle, ec);  // allocates the event loop's record of the socket
  } catch (...) {
    closeHandle();
    throw;
  }
  if (ec) {
    closeHandle();
    return ec;
  }
  // Asio keeps what it knows of the socket in these flags: it marks every socket it is handed as
  // possibly shared, and knows of non-blocking mode only what it set itself. They are Asio's
  // internals (as of Boost 1.81): tests/server/socket_test.cpp checks that reads still never wait
  // and that waits still wake.
  static_assert(BOOST_VERSION == 108100,
                "Socket::adopt writes Asio's private socket state as Boost 1.81 keeps it: check "
                "the flags against the new version, and tests/server/socket_test.cpp, then change "
                "this number");
  socket_ops::state_type& state = impl_.get_implementation().state_;
  state |= socket_ops::user_set_non_blocking | socket_ops::internal_non_blocking;
  state &= ~socket_ops::possible_dup;
  open.fetch_add(1, std::memory_order_relaxed);
  open_ = &open;
  return ec;
}

}  // namespace server
