#pragma once
// A server on a thread of its own, for the tests that talk to it through sockets (raw_client.hpp).
#include <functional>
#include <stdexcept>
#include <thread>

#include "http/handler.hpp"
#include "server/server.hpp"

namespace server::testing {

// Serves `root` on a free port of the loopback address with `loops` event loops from construction until
// destruction, which stops it and waits for its thread. `onThread` runs first on that thread. Throws when it
// cannot bind.
class ServerThread {
 public:
  explicit ServerThread(const http::Handler& root, unsigned loops = 1, std::function<void()> onThread = {})
      : server_(root) {
    if (server_.bind("127.0.0.1:0")) throw std::runtime_error("bind failed");
    thread_ = std::thread([this, loops, onThread = std::move(onThread)] {
      if (onThread) onThread();
      server_.run(loops);
    });
  }
  ~ServerThread() {
    server_.stop();
    thread_.join();
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  unsigned short port() const { return server_.port(); }

 private:
  Server server_;
  std::thread thread_;
};

}  // namespace server::testing
