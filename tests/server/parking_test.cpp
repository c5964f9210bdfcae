// What idle keep-alive connections hold between requests: each its parked state and the one
// operation it waits on, both from its thread's parking blocks, and nothing once it is gone. An
// operation made without whileParked (server/spares.hpp) takes its memory from Asio's recycling
// instead, a block of whatever size an earlier operation left, which the idle connection then
// holds for as long as it is idle; the count here then falls short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/handler.hpp"
#include "raw_client.hpp"
#include "server/spares.hpp"
#include "server_thread.hpp"

namespace {

using server::testing::RawClient;
using server::testing::ServerThread;
using namespace std::chrono_literals;

// Answers with the number of parking blocks its thread has handed out (the server's one loop).
struct HeldBlocks : http::Handler {
  void serve(http::ResponseWriter& writer, const http::Request& request) const override {
    if (request.path == "/held") writer.write(std::to_string(server::ParkingBlocks::held()));
  }
};

// The blocks held as the server's thread counts them while it answers a probe. The probe is
// counted too when it was parked before its request came (its parked state, not its wait): one
// block more or none.
std::size_t heldBlocks(unsigned short port) {
  RawClient probe(port);
  probe.send("GET /held HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const std::string response = probe.readAll();
  const std::size_t body = response.find("\r\n\r\n");
  return body == std::string::npos ? 0 : std::stoul(response.substr(body + 4));
}

// Asks until the count is within [low, low + 1], for at most ten seconds while the server accepts
// and parks or ends the connections; returns the last count.
std::size_t heldOnceSettled(unsigned short port, std::size_t low) {
  std::size_t held = heldBlocks(port);
  for (int i = 0; i < 1000 && (held < low || held > low + 1); ++i) {
    std::this_thread::sleep_for(10ms);
    held = heldBlocks(port);
  }
  return held;
}

TEST(Parking, AnIdleConnectionHoldsTwoParkingBlocksAndAGoneOneNone) {
  HeldBlocks handler;
  ServerThread server(handler);
  constexpr std::size_t kEach = 20;
  // Connections that have sent nothing yet park on a wait; those answered once park on a read
  // of the next request's first bytes, after a turn of the loop.
  std::vector<std::unique_ptr<RawClient>> silent, answered;
  for (std::size_t i = 0; i < kEach; ++i) silent.push_back(std::make_unique<RawClient>(server.port()));
  for (std::size_t i = 0; i < kEach; ++i) {
    answered.push_back(std::make_unique<RawClient>(server.port()));
    answered.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(answered.back()->readAtLeast(1).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  const std::size_t held = heldOnceSettled(server.port(), 2 * 2 * kEach);
  EXPECT_GE(held, 2 * 2 * kEach);
  EXPECT_LE(held, 2 * 2 * kEach + 1);

  silent.clear();
  answered.clear();
  EXPECT_LE(heldOnceSettled(server.port(), 0), 1u);
}

}  // namespace
