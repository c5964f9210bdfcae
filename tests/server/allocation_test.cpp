// How many heap allocations the server makes per small request on a warm keep-alive connection:
// none. The server runs in this process on a thread of its own, served the way the program serves
// (the document, the compiled-in tree, the router), and every allocation made on that thread is
// counted while the client sends the measured requests. The client's own allocations are on
// another thread and are not counted.
//
// The whole malloc family is replaced here, in this executable only: the standard library's
// operator new in all its forms ends in malloc or aligned_alloc, and Asio allocates with
// aligned_alloc directly. A sanitizer's allocator cannot be replaced this way, so sanitizer builds
// leave this test out (tests/server/CMakeLists.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "file_server/file_server.hpp"
#include "http/document_handler.hpp"
#include "http/router.hpp"
#include "platform/program_image.hpp"
#include "raw_client.hpp"
#include "server_thread.hpp"
#include "static_tree/get_file_system.hpp"

// glibc's own allocator under the names it exports for replacements like this one.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Only the server's thread counts, and only while the measured requests run.
thread_local bool tServerThread = false;
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void noteAllocation() {
  if (tServerThread && gCounting.load(std::memory_order_relaxed))
    gAllocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  noteAllocation();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  noteAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  noteAllocation();
  return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  noteAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  noteAllocation();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

void free(void* pointer) {
  __libc_free(pointer);
}

}  // extern "C"

namespace {

using server::testing::RawClient;
using server::testing::ServerThread;

// Holds the server's thread inside a request until released, so that the requests other clients
// send meanwhile are all waiting when the loop next looks: it then wakes them in one turn.
class HoldHandler : public http::Handler {
 public:
  void serve(http::ResponseWriter&, const http::Request&) const override {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
  }
  // False when the server did not reach the handler in time.
  bool waitUntilHeld() const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return held_; });
  }
  void release() const {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
};

// The program's handlers: the document at /swagger.json, the compiled-in tree below it.
class AllocationTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    state = new State;
    state->document.V = R"({"swagger":"2.0","info":{"title":"Counting","version":"1"},"paths":{}})";
    auto tree = static_tree::getFileSystem(/*useOS=*/false, &state->image);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<const static_tree::FileTree>>(tree));
    state->tree = std::move(std::get<std::unique_ptr<const static_tree::FileTree>>(tree));
    state->files = std::make_unique<file_server::FileServer>(*state->tree);
    state->router.handle("/swagger.json", state->document);
    state->router.handle("/", *state->files);
    state->router.handle("/hold", state->hold);
    state->server.emplace(state->router, 1, [] { tServerThread = true; });
  }
  static void TearDownTestSuite() { delete state; }

  // One whole response with a Content-Length, read off a keep-alive connection.
  static std::string readResponse(RawClient& client) {
    std::string response;
    std::size_t headEnd;
    while ((headEnd = response.find("\r\n\r\n")) == std::string::npos) {
      const std::string more = client.readAtLeast(1);
      if (more.empty()) return response;
      response += more;
    }
    constexpr std::string_view field = "\r\nContent-Length: ";
    const std::size_t at = response.find(field);
    if (at == std::string::npos || at > headEnd) return response;
    std::size_t length = 0;
    std::from_chars(response.data() + at + field.size(), response.data() + headEnd, length);
    const std::size_t whole = headEnd + 4 + length;
    if (response.size() < whole) response += client.readAtLeast(whole - response.size());
    return response;
  }

  // The allocations the server made over `measured` requests on one connection, after `warmUp`
  // requests that fill whatever it keeps for reuse. Each response must start with `statusLine`.
  static long allocationsOver(std::string_view request, std::string_view statusLine, int warmUp,
                              int measured) {
    RawClient client(state->server->port());
    for (int i = 0; i < warmUp + measured; ++i) {
      if (i == warmUp) gCounting = true;
      client.send(request);
      const std::string response = readResponse(client);
      EXPECT_TRUE(response.starts_with(statusLine)) << response;
      if (!response.starts_with(statusLine)) break;
    }
    // The last exchange ends on the server's thread after its response arrived here: what the
    // server does before it next waits counts too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gCounting = false;
    return gAllocations.exchange(0);
  }

  struct State {
    platform::ProgramImage image = platform::ProgramImage::open();
    http::Bs document;
    std::unique_ptr<const static_tree::FileTree> tree;
    std::unique_ptr<file_server::FileServer> files;
    HoldHandler hold;
    http::Router router;
    std::optional<ServerThread> server;
  };
  static State* state;
};

AllocationTest::State* AllocationTest::state = nullptr;

// The replacement is in effect: an allocation on a counted thread is counted, in every form.
TEST(AllocationCounter, CountsOnTheCountedThread) {
  tServerThread = true;
  gCounting = true;
  auto array = std::make_unique<char[]>(1000);
  void* block = std::malloc(100);
  void* aligned = ::operator new (64, std::align_val_t{64});
  asm volatile("" : : "r"(array.get()), "r"(block), "r"(aligned) : "memory");  // kept, not elided
  ::operator delete (aligned, std::align_val_t{64});
  std::free(block);
  array.reset();
  gCounting = false;
  tServerThread = false;
  EXPECT_EQ(gAllocations.exchange(0), 3);
}

TEST_F(AllocationTest, SmallRequestsOnAKeepAliveConnectionAllocateNothing) {
  struct Case {
    std::string_view request;
    std::string_view statusLine;
  };
  const Case cases[] = {
      {"GET /swagger.json HTTP/1.1\r\nHost: localhost:8087\r\nUser-Agent: counter/1.0\r\nAccept: */*\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
      {"GET /dist/ HTTP/1.1\r\nHost: localhost:8087\r\nUser-Agent: counter/1.0\r\nAccept: */*\r\n\r\n",
       "HTTP/1.1 200 OK\r\n"},
      {"GET /nope HTTP/1.1\r\nHost: localhost:8087\r\nUser-Agent: counter/1.0\r\nAccept: */*\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\n"},
  };
  constexpr int kWarmUp = 20, kMeasured = 100;
  for (const Case& c : cases) {
    const long allocations = allocationsOver(c.request, c.statusLine, kWarmUp, kMeasured);
    EXPECT_EQ(allocations, 0) << c.request.substr(0, c.request.find('\r')) << ": "
                              << static_cast<double>(allocations) / kMeasured << " allocations per request";
  }
}

// Many keep-alive connections whose requests the loop finds waiting in one turn. Each is served
// at once, gives back what it borrowed and parks again before the next is served, and parking
// keeps its blocks for all of them. A coroutine per woken connection made 5.4 allocations per
// request here, and a busy server before the spare exchanges and parking blocks 17.7.
TEST_F(AllocationTest, ConnectionsWokenInOneTurnAllocateNothing) {
  constexpr std::string_view kRequest =
      "GET /swagger.json HTTP/1.1\r\nHost: localhost:8087\r\nUser-Agent: counter/1.0\r\nAccept: */*\r\n\r\n";
  constexpr std::string_view kHold = "GET /hold HTTP/1.1\r\nHost: localhost:8087\r\n\r\n";
  constexpr int kConnections = 100, kWarmUp = 3, kMeasured = 10;
  RawClient holder(state->server->port());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kConnections; ++i)
    clients.push_back(std::make_unique<RawClient>(state->server->port()));
  for (int turn = 0; turn < kWarmUp + kMeasured; ++turn) {
    if (turn == kWarmUp) gCounting = true;
    holder.send(kHold);
    ASSERT_TRUE(state->hold.waitUntilHeld());
    for (auto& client : clients) client->send(kRequest);
    state->hold.release();
    ASSERT_TRUE(readResponse(holder).starts_with("HTTP/1.1 200 OK\r\n"));
    for (auto& client : clients) ASSERT_TRUE(readResponse(*client).starts_with("HTTP/1.1 200 OK\r\n"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gCounting = false;
  const long allocations = gAllocations.exchange(0);
  EXPECT_EQ(allocations, 0) << static_cast<double>(allocations) / (kMeasured * (kConnections + 1))
                            << " per request";
}

}  // namespace
