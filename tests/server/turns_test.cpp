// Turn-taking: a connection that keeps sending, and a flood of new ones, leave the other
// connections of their thread their turn. Each runs a server with one event loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/handler.hpp"
#include "raw_client.hpp"
#include "server_thread.hpp"

namespace {

using server::testing::maskDates;
using server::testing::RawClient;
using server::testing::ServerThread;
using namespace std::chrono_literals;

// Answers "s" after `work`, counting the requests it answered, and notes the count when it answers
// "/mark", at once. Other requests wait until `go`.
struct Slow : http::Handler {
  explicit Slow(std::chrono::milliseconds work) : work(work) {}
  const std::chrono::milliseconds work;
  mutable std::atomic<int> served{0};
  mutable std::atomic<int> servedBeforeMark{-1};
  std::atomic<bool> go{true};
  void serve(http::ResponseWriter& writer, const http::Request& request) const override {
    if (request.path == "/mark") {
      servedBeforeMark = served.load();
    } else {
      while (!go) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(work);
      ++served;
    }
    writer.write("s");
  }
};

// A client that has pipelined many requests, and reads the answers as they come, does not hold up
// the other connections of its thread until all are answered: a request on a new connection is
// answered while most of the pipeline still waits. Requests with a body and without alike: the
// first share is answered in the turn that found them, the rest after the connection gave way.
TEST(PipeliningClient, LeavesOthersTheirTurn) {
  Slow slow(1ms);
  ServerThread server(slow);
  constexpr std::size_t kPipelined = 2000;  // two seconds of work
  const std::string oneAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n"
      "Content-Length: 1\r\n\r\ns";
  const std::size_t oneAnswerSize = oneAnswer.size() - 4 + 29;  // with a real date
  for (const std::string_view request :
       {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n", "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx"}) {
    SCOPED_TRACE(request);
    std::string requests;
    for (std::size_t i = 0; i < kPipelined; ++i) requests += request;

    RawClient pipeline(server.port());
    std::atomic<bool> reading{true};
    std::atomic<std::size_t> answered{0};  // bytes
    // Reads the answers as they come, so that the server never waits to send.
    std::thread reader([&] {
      while (reading) answered += pipeline.readAtLeast(1, 20ms).size();
    });
    pipeline.send(requests);
    for (int i = 0; i < 500 && answered == 0; ++i) std::this_thread::sleep_for(2ms);

    RawClient other(server.port());
    other.send("GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answer = maskDates(other.readAll(10s));
    const std::size_t answeredBefore = answered / oneAnswerSize;
    reading = false;
    reader.join();
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n"
              "Content-Length: 1\r\nConnection: close\r\n\r\ns");
    EXPECT_LT(answeredBefore, kPipelined / 2);
  }
}

// A flood of new connections, each with its request, does not hold up a connection that is already
// open: its request is answered while most of the flood still waits to be accepted.
TEST(NewConnectionFlood, LeavesOpenConnectionsTheirTurn) {
  Slow counting(2ms);
  ServerThread server(counting);
  RawClient open(server.port());
  open.send("GET /mark HTTP/1.1\r\nHost: x\r\n\r\n");  // now waiting between requests
  ASSERT_FALSE(open.readAtLeast(1).empty());
  counting.servedBeforeMark = -1;
  // The flood is held until all of it has come, however slowly the connections are opened.
  counting.go = false;
  constexpr int kFlood = 300;  // 600 ms of work
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<RawClient>(server.port()));
    flood.back()->send("GET /f HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  open.send("GET /mark HTTP/1.1\r\nHost: x\r\n\r\n");
  counting.go = true;
  EXPECT_TRUE(maskDates(open.readAtLeast(1, 10s)).ends_with("\r\n\r\ns"));
  EXPECT_GE(counting.servedBeforeMark, 0);
  EXPECT_LT(counting.servedBeforeMark, kFlood / 2);
}

}  // namespace
