#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "../server/raw_client.hpp"
#include "apidoc/build.hpp"
#include "apidoc/serialize.hpp"
#include "descriptor/decode.hpp"
#include "platform/read_file.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;
using server::testing::RawClient;

const std::string kProgram = APIDOC_SERVER;
const std::string kShop = std::string(APIDOC_SOURCE_DIR) + "/examples/shop.xml";
constexpr unsigned short kPort = 8087;
constexpr std::string_view kEmbedLine = "####/##/## ##:##:## using embed mode\n";

// A connection to the program once it listens, or nothing after `timeout`.
std::unique_ptr<RawClient> connectWhenListening(std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    try {
      return std::make_unique<RawClient>(kPort);
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() > deadline) return nullptr;
      std::this_thread::sleep_for(20ms);
    }
  }
}

std::string expectedDocument() {
  descriptor::XmlApplication application;
  const auto error = descriptor::decode(platform::readWholeFile(kShop).view(), application);
  EXPECT_FALSE(error);
  return apidoc::serializeApiDocument(apidoc::buildApiDocument(application));
}

TEST(Program, ServesTheDocumentAndASecondInstanceEndsQuietly) {
  e2e::Process server({kProgram, kShop, "ignored", "arguments"});
  auto client = connectWhenListening();
  ASSERT_TRUE(client) << server.err();
  client->send("GET /swagger.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  const std::string document = expectedDocument();
  ASSERT_LE(document.size(), 2048u);  // the example's document goes out with a length
  EXPECT_EQ(server::testing::maskDates(client->readAll()),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\nContent-Length: " +
                std::to_string(document.size()) + "\r\nConnection: close\r\n\r\n" + document);

  e2e::Process second({kProgram, kShop});
  EXPECT_EQ(second.waitExit(5s), 0);
  EXPECT_EQ(second.out(), "");
  EXPECT_TRUE(server::testing::hasShape(second.err(), kEmbedLine)) << second.err();

  // The first instance is still serving.
  auto again = connectWhenListening();
  ASSERT_TRUE(again);
  again->send("GET /dist/ HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(again->readAll().starts_with("HTTP/1.1 200 OK\r\n"));
  server.stop();
  EXPECT_EQ(server.out(), "");
  EXPECT_TRUE(server::testing::hasShape(server.err(), kEmbedLine)) << server.err();
}

TEST(Program, FailedLoadPrintsOneLineAndOpensNoPort) {
  const std::string empty = testing::TempDir() + "/empty.xml";
  std::ofstream(empty).close();
  for (const std::string& path : {std::string("/nonexistent/descriptor.xml"), empty}) {
    e2e::Process run({kProgram, path});
    EXPECT_EQ(run.waitExit(5s), 0) << path;
    EXPECT_EQ(run.out(), "descriptor::decode(content, application) error EOF\n") << path;
    EXPECT_EQ(run.err(), "") << path;
  }
}

// Memory running out while the descriptor loads ends the program as its other ends do: one line
// on standard error, nothing on standard output, status 0. The sanitizers' runtime reserves far
// more address space than any limit here, so their builds cannot run this.
TEST(Program, OutOfMemoryWhileLoadingEndsWithOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "address space limits do not apply to sanitized builds";
#endif
  // 64 MB of small controllers: decoding and building it needs far more than the file.
  const std::string path = testing::TempDir() + "/out_of_memory.xml";
  {
    std::string xml = "<application name=\"many\" packagename=\"p\"><controllers>\n";
    for (int i = 0; xml.size() < (64 << 20); ++i)
      xml += "<controller name=\"c" + std::to_string(i) +
             "\" desc=\"d\"><api name=\"a\" method=\"GET\"/></controller>\n";
    xml += "</controllers></application>\n";
    std::ofstream(path, std::ios::binary) << xml;
  }
  // Address space in KiB: too little for the file's bytes, then too little for what is made of them.
  for (const char* limit : {"49152", "262144"}) {
    e2e::Process run(
        {"/bin/sh", "-c", std::string("ulimit -v ") + limit + " && exec \"$0\" \"$1\"", kProgram, path});
    EXPECT_EQ(run.waitExit(60s), 0) << limit << ": " << run.err();
    EXPECT_EQ(run.out(), "") << limit;
    EXPECT_TRUE(server::testing::hasShape(run.err(),
                                          "####/##/## ##:##:## out of memory while loading the descriptor\n"))
        << limit << ": " << run.err();
  }
  std::remove(path.c_str());
}

// The soft and hard "Max open files" limits of a running process, from /proc.
std::pair<std::string, std::string> openFilesLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string_view("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST(Program, RaisesItsSoftOpenFilesLimitToTheHardOne) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 64)
    GTEST_SKIP() << "the hard limit is 64 or less here";
  // Started with a soft limit below the hard one, as a service under systemd is.
  e2e::Process server({"/bin/sh", "-c", "ulimit -S -n 64 && exec \"$0\" \"$1\"", kProgram, kShop});
  ASSERT_TRUE(connectWhenListening()) << server.err();
  const auto [soft, hard] = openFilesLimits(server.pid());
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(hard, own.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(own.rlim_max));
  server.stop();
}

TEST(Program, RetriesAcceptWhenOutOfDescriptors) {
  // The shell sets the hard limit too, so the program cannot raise it.
  e2e::Process server({"/bin/sh", "-c", "ulimit -n 24 && exec \"$0\" \"$1\"", kProgram, kShop});
  std::vector<std::unique_ptr<RawClient>> held;
  auto first = connectWhenListening();
  ASSERT_TRUE(first) << server.err();
  // Fill the descriptor table; the connections beyond it wait in the listen queue.
  for (int i = 0; i < 30; ++i) held.push_back(std::make_unique<RawClient>(kPort));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (server.err().find("retrying in 10ms") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const std::string_view retry =
      "####/##/## ##:##:## http: Accept error: Too many open files; retrying in 5ms\n"
      "####/##/## ##:##:## http: Accept error: Too many open files; retrying in 10ms\n";
  const std::string err = server.err();
  bool found = false;
  for (std::size_t line = 0; line < err.size() && !found;) {
    found = server::testing::hasShape(std::string_view(err).substr(line, retry.size()), retry);
    const std::size_t end = err.find('\n', line);
    line = end == std::string::npos ? err.size() : end + 1;
  }
  EXPECT_TRUE(found) << err;

  // Once descriptors are free again, waiting connections are served.
  held.clear();
  first.reset();
  auto client = connectWhenListening();
  ASSERT_TRUE(client);
  client->send("GET /swagger.json HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client->readAll(10s).starts_with("HTTP/1.1 200 OK\r\n"));
  server.stop();
  EXPECT_EQ(server.out(), "");
}

}  // namespace
