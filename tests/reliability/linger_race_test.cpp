// A closing connection lingers to read what the client still sends; its timer and the client's
// own close may complete together. Many clients that close right when the linger ends make that
// likely; the server must neither crash nor stop serving.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "../server/raw_client.hpp"
#include "http/document_handler.hpp"
#include "server/server.hpp"

namespace {

using namespace std::chrono_literals;

TEST(LingerRace, ClientsClosingAsTheLingerEndsLeaveTheServerServing) {
  http::Bs doc;
  doc.V = "{}";
  server::Server server(doc);
  ASSERT_FALSE(server.bind("127.0.0.1:0"));
  std::thread serving([&] { server.run(1); });

  // Each round: clients whose request the server refuses (no Host), so that it closes them
  // gracefully; each closes its end about when the server's linger timer fires.
  for (int round = 0; round < 6; ++round) {
    std::vector<std::thread> clients;
    for (int i = 0; i < 40; ++i) {
      clients.emplace_back([&, i] {
        server::testing::RawClient client(server.port());
        client.send("GET / HTTP/1.1\r\n\r\n");
        (void)client.readAtLeast(12);
        std::this_thread::sleep_for(490ms + std::chrono::microseconds(500 * i));
      });
    }
    for (auto& c : clients) c.join();
  }

  server::testing::RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.readAll().starts_with("HTTP/1.1 200 OK\r\n"));
  server.stop();
  serving.join();
}

}  // namespace
