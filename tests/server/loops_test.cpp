// The server's event loops, whatever the machine's core count: every loop accepts connections of
// its own, and sixteen loops share one back-off when descriptors run out and give every descriptor
// back when their clients leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/router.hpp"
#include "platform/open_files.hpp"
#include "raw_client.hpp"
#include "server/server.hpp"
#include "server_thread.hpp"

namespace {

using namespace std::chrono_literals;
using server::testing::RawClient;
using server::testing::ServerThread;

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the listing's own
}

std::size_t threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Answers "/who" with the serving thread's id; "/hold" waits until released first.
struct Who : http::Handler {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  mutable bool holding = false;
  bool released = false;
  void serve(http::ResponseWriter& writer, const http::Request& request) const override {
    if (request.path == "/hold") {
      std::unique_lock lock(mutex);
      holding = true;
      changed.notify_all();
      changed.wait_for(lock, 10s, [this] { return released; });
    }
    std::ostringstream id;
    id << std::this_thread::get_id();
    writer.write(id.str());
  }
  void waitUntilHolding() const {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [this] { return holding; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

std::string bodyOf(const std::string& response) {
  const std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

constexpr std::string_view kClose = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// While one loop is held inside a handler, a new connection is accepted and answered by another:
// no loop accepts for the others.
TEST(Loops, EachAcceptsItsOwnConnections) {
  Who who;
  ServerThread server(who, 2);
  RawClient held(server.port());
  held.send("GET /hold" + std::string(kClose));
  who.waitUntilHolding();

  RawClient other(server.port());
  other.send("GET /who" + std::string(kClose));
  const std::string answer = other.readAll(5s);
  who.release();
  const std::string heldAnswer = held.readAll(5s);
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  ASSERT_TRUE(heldAnswer.starts_with("HTTP/1.1 200 OK\r\n")) << heldAnswer;
  EXPECT_NE(bodyOf(answer), bodyOf(heldAnswer));
}

// Keep-alive connections that stay open spread over all the loops, however the system wakes the
// loops: a loop holds at most three more than the one holding fewest, so twelve on four loops
// leave none without.
TEST(Loops, SpreadConnectionsThatStayOpen) {
  Who who;
  ServerThread server(who, 4);
  std::vector<std::unique_ptr<RawClient>> open;
  std::set<std::string> threads;
  for (int i = 0; i < 12; ++i) {
    open.push_back(std::make_unique<RawClient>(server.port()));
    open.back()->send("GET /who HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = open.back()->readAtLeast(1);
    const std::size_t length = answer.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos) << answer;
    const std::size_t size = std::stoul(answer.substr(length + 16));
    std::string whole = answer;
    while (bodyOf(whole).size() < size) whole += open.back()->readAtLeast(1);
    threads.insert(bodyOf(whole));
  }
  EXPECT_EQ(threads.size(), 4u);
}

// Standard error, sent to a file while it exists.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()), saved_(::dup(2)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), 2);
  }
  ~CapturedStderr() {
    ::dup2(saved_, 2);
    ::close(saved_);
    std::fclose(file_);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  std::string text() const {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
      if (n <= 0) return out;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* file_;
  int saved_;
};

// The waits the back-off lines name, in order.
std::vector<std::string> retryWaits(const std::string& log) {
  static const std::regex line(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: Too many open files; retrying in (\d+m?s)\n)");
  std::vector<std::string> waits;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    waits.push_back((*it)[1]);
  return waits;
}

// Sixteen loops on any machine: when the process runs out of descriptors, all of them meet the
// failure, and the log shows one sequence of growing waits rather than one per loop; once
// descriptors are free the waiting clients are served, and when they leave the process holds
// what it held before they came.
TEST(Loops, SixteenRunningOutOfDescriptorsShareOneBackOff) {
  platform::raiseOpenFilesLimit();
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < 256) GTEST_SKIP() << "needs 256 descriptors, has " << limit.rlim_cur;

  Who who;
  auto serving = std::make_unique<ServerThread>(who, 16);
  const ServerThread& server = *serving;
  {
    RawClient first(server.port());  // served once every loop exists
    first.send("GET /who" + std::string(kClose));
    ASSERT_TRUE(first.readAll(5s).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  const std::size_t threadsWhileServing = threads();
  std::this_thread::sleep_for(100ms);  // the first client's close
  CapturedStderr log;
  const std::size_t baseline = openDescriptors();

  // The clients' sockets are made first: they are of this process too, and it is about to have
  // no descriptor left.
  constexpr int kClients = 12;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET /who" + std::string(kClose);

  // New descriptors take the lowest free number, which the limit then forbids.
  const int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit none = limit;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  for (int fd : clients) {
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (retryWaits(log.text()).size() < 4 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

  int served = 0;
  for (int fd : clients) {
    std::string answer;
    char buffer[512];
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
    served += answer.starts_with("HTTP/1.1 200 OK\r\n");
    ::close(fd);
  }
  EXPECT_EQ(served, kClients);

  const std::vector<std::string> waits = retryWaits(log.text());
  ASSERT_GE(waits.size(), 4u) << log.text();
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 4),
            (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms"}))
      << log.text();

  const auto settled = std::chrono::steady_clock::now() + 10s;
  while (openDescriptors() != baseline && std::chrono::steady_clock::now() < settled)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(openDescriptors(), baseline);
  serving.reset();
  // A joined thread may still be listed for a moment while the system lets it go (long enough
  // under emulation to be seen).
  const auto gone = std::chrono::steady_clock::now() + 10s;
  while (threadsWhileServing - threads() < 16 && std::chrono::steady_clock::now() < gone)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threadsWhileServing - threads(), 16u);  // the server's thread and fifteen more
}

// Every local address takes a port number alone: anything else is refused before a socket opens.
TEST(ServerBind, TakesOnlyAPortNumberForEveryAddress) {
  Who who;
  for (const char* address : {":", ":x", ":80x", ":-1", ":65536", ": 80"}) {
    server::Server server(who);
    EXPECT_EQ(server.bind(address), std::make_error_code(std::errc::invalid_argument)) << address;
  }
  server::Server server(who);
  EXPECT_FALSE(server.bind(":0"));
  EXPECT_NE(server.port(), 0);
}

}  // namespace
