#include <gtest/gtest.h>

#ifdef _WIN32
// winsock2.h comes before windows.h, which would bring in the old Winsock.
// clang-format off
#include <winsock2.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// clang-format on

#include <boost/system/error_code.hpp>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/document_handler.hpp"
#include "http/response_writer.hpp"
#include "http/router.hpp"
#include "raw_client.hpp"
#include "server/server.hpp"
#include "server_thread.hpp"

namespace {

using server::testing::maskDates;
using server::testing::RawClient;
using server::testing::ServerThread;
using namespace std::chrono_literals;

// Answers with the method, path and query it saw.
struct Echo : http::Handler {
  void serve(http::ResponseWriter& writer, const http::Request& request) const override {
    writer.write(request.method + " " + request.path + " " + request.rawQuery);
  }
};

// Answers with `body`, its length declared: a response that lies in memory.
struct Fixed : http::Handler {
  std::string body;
  void serve(http::ResponseWriter& writer, const http::Request&) const override {
    writer.header().set("Content-Length", std::to_string(body.size()));
    writer.write(body);
  }
};

constexpr std::string_view kDocument = R"({"swagger":"2.0"})";

class ServerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    state = new State;
    state->doc.V = std::string(kDocument);
    state->big.V = std::string(2049, 'b');
    state->huge.V = std::string(64 << 20, 'h');
    state->router.handle("/swagger.json", state->doc);
    state->router.handle("/big", state->big);
    state->router.handle("/huge", state->huge);
    // Larger than one write (256 KiB), and no two slices of it alike.
    for (std::size_t i = 0; i < (600 << 10); ++i)
      state->large.body.push_back(static_cast<char>('a' + i % 23));
    state->router.handle("/large", state->large);
    state->router.handle("/", state->echo);
    state->server.emplace(state->router, 2);
  }
  static void TearDownTestSuite() { delete state; }

  static unsigned short port() { return state->server->port(); }

  // Sends `request` on a new connection and returns all the server sends until it closes.
  static std::string exchange(std::string_view request) {
    RawClient client(port());
    client.send(request);
    return maskDates(client.readAll());
  }

  struct State {
    http::Bs doc, big, huge;
    Echo echo;
    Fixed large;
    http::Router router;
    std::optional<ServerThread> server;
  };
  static State* state;
};
ServerTest::State* ServerTest::state = nullptr;

const std::string kDocResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\nContent-Length: 17\r\n"
    "Connection: close\r\n\r\n" +
    std::string(kDocument);

std::string earlyError(std::string_view statusLine, std::string_view body) {
  return "HTTP/1.1 " + std::string(statusLine) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST_F(ServerTest, AnswersSingleRequests) {
  struct Case {
    const char* name;
    std::string request;
    std::string response;
  };
  const std::string big(2049, 'b');
  const Case cases[] = {
      {"document", "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", kDocResponse},
      {"any_method_and_query", "DELETE /swagger.json?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       kDocResponse},
      {"head", "HEAD /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\nContent-Length: 17\r\n"
       "Connection: close\r\n\r\n"},
      {"chunked_past_2048", "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\nTransfer-Encoding: "
       "chunked\r\n"
       "Connection: close\r\n\r\n801\r\n" +
           big + "\r\n0\r\n\r\n"},
      {"http10_close_delimited", "GET /big HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n\r\n" + big},
      {"http10_keep_alive_refused_without_length", "GET /big HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n\r\n" + big},
      {"absolute_form",
       "GET http://example.com/swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", kDocResponse},
      {"absolute_form_without_authority",
       "GET http:/swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", kDocResponse},
      {"absolute_form_without_path", "HEAD http:x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Date: DATE\r\nConnection: close\r\n\r\n"},
      // Any Connection value is taken; "close" among its comma-separated elements closes.
      {"connection_close_among_others",
       "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: foo, close\r\n\r\n", kDocResponse},
      {"connection_close_in_a_later_field",
       "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nConnection: a;b, close\r\n\r\n",
       kDocResponse},
      {"redirect", "GET //swagger.json?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /swagger.json?x=1\r\nContent-Type: text/html; "
       "charset=utf-8\r\n"
       "Date: DATE\r\nContent-Length: 52\r\nConnection: close\r\n\r\n"
       "<a href=\"/swagger.json?x=1\">Moved Permanently</a>.\n\n"},
      {"options_star", "OPTIONS * HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: DATE\r\nConnection: close\r\n\r\n"},
      {"get_star_closes", "GET * HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: DATE\r\nContent-Length: 0\r\n\r\n"},
      {"connect_authority",
       "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
       "nosniff\r\n"
       "Date: DATE\r\nContent-Length: 19\r\nConnection: close\r\n\r\n404 page not found\n"},
      // Faults answered before routing.
      {"garbage", "GARBAGE\r\n\r\n", earlyError("400 Bad Request", "400 Bad Request")},
      {"missing_host", "GET / HTTP/1.1\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request: missing required Host header")},
      {"two_hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request: too many Host headers")},
      {"two_hosts_http10", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request: too many Host headers")},
      {"malformed_host", "GET / HTTP/1.0\r\nHost: a@b\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request: malformed Host header")},
      {"bad_escape", "GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request")},
      {"relative_target", "GET a/b HTTP/1.1\r\nHost: x\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request")},
      {"bad_content_length", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request")},
      {"gzip_body", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       earlyError("501 Not Implemented", "Unsupported transfer encoding")},
      {"gzip_then_chunked", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       earlyError("501 Not Implemented", "Unsupported transfer encoding")},
      {"http2_version", "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
       earlyError("505 HTTP Version Not Supported", "505 HTTP Version Not Supported")},
      {"http09_version", "GET / HTTP/0.9\r\nHost: x\r\n\r\n",
       earlyError("505 HTTP Version Not Supported", "505 HTTP Version Not Supported")},
      // A version that is no version at all is a malformed request, not an unsupported one.
      {"bare_line_feeds", "GET / HTTP/1.1\nHost: x\n\n", earlyError("400 Bad Request", "400 Bad Request")},
      {"other_protocol", "GET / FOO/1.1\r\nHost: x\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request")},
      {"long_version", "GET / HTTP/1.10\r\nHost: x\r\n\r\n",
       earlyError("400 Bad Request", "400 Bad Request")},
  };
  for (const Case& c : cases) EXPECT_EQ(exchange(c.request), c.response) << c.name;
}

TEST_F(ServerTest, HeaderBlockLimit) {
  // The whole block, request line to blank line, may take 1 MiB and the 4 KiB allowance.
  const size_t limit = (1u << 20) + 4096;
  const auto blockOf = [](size_t size) {
    const std::string head = "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: ";
    return head + std::string(size - head.size() - 4, 'p') + "\r\n\r\n";
  };
  EXPECT_EQ(exchange(blockOf(limit)), kDocResponse);
  const std::string tooLarge =
      earlyError("431 Request Header Fields Too Large", "431 Request Header Fields Too Large");
  EXPECT_EQ(exchange(blockOf(limit + 1)), tooLarge);
  // The size is the answer, whatever else is wrong with the head; under the limit, the fault is.
  std::string hostless = blockOf(limit + 1);
  hostless.replace(hostless.find("Host: x"), 7, "Hosx: x");
  EXPECT_EQ(exchange(hostless), tooLarge);
  hostless.erase(hostless.find("X-Pad: ") + 7, 1);
  EXPECT_EQ(exchange(hostless),
            earlyError("400 Bad Request", "400 Bad Request: missing required Host header"));
}

TEST_F(ServerTest, PipelinedRequestsAnswerInTurnAndUnreadBodiesAreSkipped) {
  const std::string requests =
      "POST /swagger.json HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
      "PUT /a?q HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "HEAD /big HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /b HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
      "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n";
  EXPECT_EQ(exchange(requests),
            "HTTP/1.1 200 OK\r\n" + text + "Content-Length: 17\r\n\r\n" + std::string(kDocument) +
                "HTTP/1.1 200 OK\r\n" + text + "Content-Length: 8\r\n\r\nPUT /a q" + "HTTP/1.1 200 OK\r\n" +
                text + "\r\n" + "HTTP/1.0 200 OK\r\n" + text +
                "Content-Length: 7\r\nConnection: keep-alive\r\n\r\nGET /b " + kDocResponse);
}

// The first slice of a large answer goes out at once and the rest in later turns: all of it, in
// order, before the next answer on the connection.
TEST_F(ServerTest, LargeAnswerGoesOutWholeBeforeTheNext) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: 614400\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Date: DATE\r\n";
  const std::string& body = state->large.body;
  const std::string expected = head + "\r\n" + body + head + "Connection: close\r\n\r\n" + body;
  const std::string got = exchange(
      "GET /large HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /large HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(got.size(), expected.size());
  const auto differ = std::mismatch(got.begin(), got.end(), expected.begin()).first;
  EXPECT_EQ(differ, got.end()) << "first difference at byte " << differ - got.begin();
}

TEST_F(ServerTest, KeepsConnectionsOpenUntilTheClientEndsThem) {
  RawClient client(port());
  for (int i = 0; i < 3; ++i) {
    client.send("GET /swagger.json HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string response = client.readAtLeast(kDocResponse.size() - 19);
    EXPECT_TRUE(response.ends_with("\r\n\r\n" + std::string(kDocument))) << response;
  }
  EXPECT_FALSE(client.closedWithin(100ms));

  RawClient http10(port());
  http10.send("GET /swagger.json HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(maskDates(http10.readAll()).ends_with("Content-Length: 17\r\n\r\n" + std::string(kDocument)));
}

// A new connection that sends nothing for a while parks once its first read finds nothing, then
// has its request read when it comes, whole or in two pieces.
TEST_F(ServerTest, NewConnectionsThatSendLateAreServed) {
  const std::string request = "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  RawClient whole(port());
  RawClient cut(port());
  std::this_thread::sleep_for(1500ms);
  whole.send(request);
  EXPECT_EQ(maskDates(whole.readAll()), kDocResponse);
  cut.send(request.substr(0, 20));
  std::this_thread::sleep_for(20ms);
  cut.send(request.substr(20));
  EXPECT_EQ(maskDates(cut.readAll()), kDocResponse);
}

// Between requests a connection waits with a small first read; requests shorter and longer than
// it, requests cut where it ends, and a line end after a body that comes only after the wait,
// each on a connection that has gone idle first.
TEST_F(ServerTest, RequestsAfterAnIdleWaitAreReadWhole) {
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n";
  // A GET whose whole request is `size` bytes, and the echo it gets.
  const auto sized = [&](std::size_t size) {
    const std::size_t frame = std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n").size();
    std::string path(size - frame + 1, 'p');
    path[0] = '/';
    const std::string body = "GET " + path + " ";
    char hex[20];
    const std::string_view digits(hex, std::to_chars(hex, hex + sizeof hex, body.size(), 16).ptr);
    // Echo writes its body at once: buffered below 2,048 bytes, else sent chunked.
    const std::string framed =
        body.size() <= http::ResponseWriter::kBufferSize
            ? "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
            : "Transfer-Encoding: chunked\r\n\r\n" + std::string(digits) + "\r\n" + body + "\r\n0\r\n\r\n";
    return std::pair{"GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n", text + framed};
  };
  RawClient client(port());
  for (std::size_t size : {63, 64, 65, 300, 20000}) {
    const auto [request, response] = sized(size);
    ASSERT_EQ(request.size(), size);
    std::this_thread::sleep_for(20ms);
    client.send(request);
    EXPECT_EQ(maskDates(client.readAtLeast(response.size())), response) << size;
  }
  for (std::size_t cut : {1, 63, 64, 65}) {
    const auto [request, response] = sized(100);
    std::this_thread::sleep_for(20ms);
    client.send(request.substr(0, cut));
    std::this_thread::sleep_for(20ms);
    client.send(request.substr(cut));
    EXPECT_EQ(maskDates(client.readAtLeast(response.size())), response) << cut;
  }
  client.send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab");
  const std::string posted = text + "Content-Length: 8\r\n\r\nPOST /a ";
  EXPECT_EQ(maskDates(client.readAtLeast(posted.size())), posted);
  std::this_thread::sleep_for(20ms);
  client.send("\r\nGET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(maskDates(client.readAll()), kDocResponse);
}

// A body no handler reads ends in a later read together with the next request, while other
// connections send theirs around it and so use the same threads' read blocks: the next request
// comes through as it was sent.
TEST_F(ServerTest, RequestReadWithTheEndOfADroppedBodyIsAnsweredAsSent) {
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n";
  const std::string posted = text + "Content-Length: 8\r\n\r\nPOST /a ";
  for (int round = 0; round < 20; ++round) {
    RawClient client(port());
    std::deque<RawClient> others;
    for (int i = 0; i < 4; ++i) others.emplace_back(port());
    client.send("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n" + std::string(1000, 'b'));
    std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 2; ++i)
      others[i].send("GET /other" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    client.send(std::string(2000, 'b') + "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    for (int i = 2; i < 4; ++i)
      others[i].send("GET /other" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(maskDates(client.readAll()),
              posted + text + "Content-Length: 10\r\nConnection: close\r\n\r\nGET /next ")
        << round;
  }
}

TEST_F(ServerTest, LineEndAfterABodyIsSkipped) {
  const std::string text = "Content-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n";
  EXPECT_EQ(exchange("POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nab\r\n"
                     "PUT /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n\r\n"
                     "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\n" + text + "Content-Length: 8\r\n\r\nPOST /a " + "HTTP/1.1 200 OK\r\n" +
                text + "Content-Length: 7\r\n\r\nPUT /b " + kDocResponse);
}

TEST_F(ServerTest, OptionsStarTellsTheClientToContinue) {
  RawClient client(port());
  client.send("OPTIONS * HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  const std::string goOn = "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_EQ(client.readAtLeast(goOn.size()), goOn);
  client.send("hello");
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: DATE\r\n\r\n";
  EXPECT_EQ(maskDates(client.readAtLeast(ok.size() + 25)), ok);
  // The connection carries on.
  client.send("GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(maskDates(client.readAll()), kDocResponse);

  // A handler that reads no body is not waited for: the answer comes at once, and the connection
  // ends after it.
  EXPECT_EQ(
      exchange("POST /swagger.json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"),
      kDocResponse);
}

TEST_F(ServerTest, LargeUnreadBodyEndsTheConnection) {
  // Announced but never sent: the server answers without waiting for it and closes.
  RawClient announced(port());
  announced.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n");
  const std::string response = maskDates(announced.readAll());
  EXPECT_EQ(
      response,
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\nContent-Length: 8\r\n"
      "Connection: close\r\n\r\nPOST /x ");

  // Chunked: read up to the limit, then given up.
  RawClient chunked(port());
  std::string request = "POST /y HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 300; ++i) request += "400\r\n" + std::string(1024, 'c') + "\r\n";
  request += "0\r\n\r\nGET /swagger.json HTTP/1.1\r\nHost: x\r\n\r\n";
  chunked.send(request);
  EXPECT_TRUE(maskDates(chunked.readAll()).ends_with("Connection: close\r\n\r\nPOST /y "));

  // A body within the limit is read and the connection carries on.
  RawClient small(port());
  small.send("POST /z HTTP/1.1\r\nHost: x\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 's') +
             "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(maskDates(small.readAll()).ends_with(kDocResponse));
}

TEST_F(ServerTest, OptionsStarReadsOnlyASmallBody) {
  const std::string head = "OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: ";
  const std::string next = "GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: DATE\r\n";
  EXPECT_EQ(exchange(head + "4096\r\n\r\n" + std::string(4096, 'o') + next), ok + "\r\n" + kDocResponse);
  EXPECT_EQ(exchange(head + "4097\r\n\r\n" + std::string(4097, 'o') + next),
            ok + "Connection: close\r\n\r\n");
}

// Points standard output at a pipe for the life of the object.
#ifdef _WIN32
class StdoutCapture {
 public:
  StdoutCapture() {
    if (::_pipe(pipe_, 1 << 16, _O_BINARY) != 0) throw std::runtime_error("pipe");
    saved_ = ::_dup(1);
    ::_dup2(pipe_[1], 1);
  }
  ~StdoutCapture() {
    ::_dup2(saved_, 1);
    ::_close(saved_);
    ::_close(pipe_[0]);
    ::_close(pipe_[1]);
  }
  // What was written, waiting up to `timeout` for the first bytes.
  std::string read(std::chrono::milliseconds timeout) {
    std::string out;
    const auto pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(pipe_[0]));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) break;
      if (available == 0) {
        std::this_thread::sleep_for(10ms);
        continue;
      }
      char buf[512];
      const int n = ::_read(pipe_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      deadline = std::chrono::steady_clock::now() + 100ms;
    }
    return out;
  }

 private:
  int pipe_[2];
  int saved_;
};
#else
class StdoutCapture {
 public:
  StdoutCapture() {
    if (::pipe(pipe_) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(1);
    ::dup2(pipe_[1], 1);
  }
  ~StdoutCapture() {
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  // What was written, waiting up to `timeout` for the first bytes.
  std::string read(std::chrono::milliseconds timeout) {
    std::string out;
    pollfd p{pipe_[0], POLLIN, 0};
    while (::poll(&p, 1, out.empty() ? static_cast<int>(timeout.count()) : 100) == 1) {
      char buf[512];
      const ssize_t n = ::read(pipe_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int pipe_[2];
  int saved_;
};

#endif

#ifdef _WIN32
// Wine, unlike Windows, at times never completes an overlapped send that was waiting for room
// when the peer reset the connection: the write neither fails nor ends, and the io_context then
// waits for it forever when it is destroyed.
bool runningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
#endif

TEST_F(ServerTest, FailedDocumentWritePrintsOneLineAndSparesOtherConnections) {
#ifdef _WIN32
  if (runningUnderWine()) GTEST_SKIP() << "Wine may never report a reset to a pending send";
#endif
  std::string printed;
  {
    StdoutCapture capture;
    RawClient client(port());
    client.send("GET /huge HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_FALSE(client.readAtLeast(100000).empty());
    client.reset();
    printed = capture.read(5s);
  }
#ifdef _WIN32
  // The system's own text, in its language: one line, ended by a single line feed.
  EXPECT_TRUE(printed.size() > 1 && printed.find('\n') == printed.size() - 1 &&
              printed.find('\r') == std::string::npos)
      << printed;
#else
  EXPECT_TRUE(printed == "Connection reset by peer\n" || printed == "Broken pipe\n") << printed;
#endif
  EXPECT_EQ(exchange("GET /swagger.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), kDocResponse);
}

#ifdef _WIN32
// What the skipped test shows on Windows, without the socket: a reset, as the network layer
// reports it, makes exactly one line without a carriage return.
TEST(DocumentWriteFailure, PrintsTheSystemTextAsOneLine) {
  const std::string big(4096, 'b');
  http::Bs document;
  document.V = big;
  http::BufferedResponseWriter writer(false, 11);
  std::string printed;
  {
    StdoutCapture capture;
    document.serve(writer, http::Request{});
    writer.finish(true, "DATE");
    writer.reportSent(boost::system::error_code(WSAECONNRESET, boost::system::system_category()));
    printed = capture.read(1s);
  }
  EXPECT_TRUE(printed.size() > 1 && printed.find('\n') == printed.size() - 1 &&
              printed.find('\r') == std::string::npos)
      << printed;
}
#endif

TEST_F(ServerTest, SecondBindOnATakenPortFails) {
  Echo echo;
  server::Server other(echo);
  EXPECT_TRUE(other.bind("127.0.0.1:" + std::to_string(port())));
}

}  // namespace
