#pragma once
// The HTTP/1.x server: the listener that accepts connections and hands each to a connection of
// its own (connection.cpp), on one of its threads' event loops.
#include <memory>
#include <string_view>
#include <system_error>

#include "http/handler.hpp"

namespace server {

class Server {
 public:
  explicit Server(const http::Handler& root);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on `address`, "host:port" (an empty host: every local address, IPv6 dual-stack where
  // the system offers it, else IPv4; port 0: any free port).
  std::error_code bind(std::string_view address);
  // The port bound, once bind succeeded.
  unsigned short port() const;
  // Accepts and serves connections on `threads` threads (0: one per core it may run on) until
  // stop() or until accepting fails for good, whose error it returns. Bodies sent from a file need
  // broken pipes ignored (platform::ignoreBrokenPipe), as the program does at start-up.
  std::error_code run(unsigned threads = 0);
  // Makes run() return; safe from any thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds `address` and serves `root` there; returns only with the error that ended serving.
std::error_code listenAndServe(std::string_view address, const http::Handler& root);

}  // namespace server
