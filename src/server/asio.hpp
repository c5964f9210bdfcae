#pragma once
// The names the transport's sources use for Asio, in one place.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

}  // namespace server
