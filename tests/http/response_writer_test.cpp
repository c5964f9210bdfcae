/*
 * Checks the buffered HTTP response writer by joining the pieces it hands out and comparing them
 * with exact expected responses. A handler writes into a `BufferedResponseWriter`, and `finish()`
 * is given the keep-alive decision and a date string; it then fixes the framing and fills in the
 * missing headers. After that, `wire()` or `nextPieces()` yields the bytes to send and
 * `closeAfter()` tells whether the connection must end. The cases cover Content-Length, chunked
 * and close-delimited framing, when headers stop changing, sniffing of the content type, send
 * outcomes passed on by `reportSent()`, and reuse through `reset()`.
 */
#include "http/response_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <string>

#include "http/document_handler.hpp"
#include "http/reply_error.hpp"
#include "render.hpp"

namespace {

using http::testing::makeRequest;
using http::testing::render;

// Joins the bytes of every piece in order; each test calls it only after `finish()`, so it sees
// the whole response.
std::string wireOf(const http::BufferedResponseWriter& writer) {
  std::string out;
  for (const http::Piece& piece : writer.wire()) out.append(piece.bytes);
  return out;
}

// The document handler's answer for each size, method, version and connection wish.
TEST(DocumentResponse, FramingTable) {
  // In these cases 2048 bytes still go out with a Content-Length, and one byte more forces chunks
  // on HTTP/1.1 or close-delimited framing on HTTP/1.0.
  const std::string small(2048, 'a'), large(2049, 'b');
  const std::string text = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n";
  const std::string text10 = "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\n";
  struct Case {
    const char* name;
    // A reference is enough because every body named in the table is a local that outlives the
    // table.
    const std::string& body;
    const char* method;
    unsigned version;
    bool keepAlive;
    std::string expected;
  };
  const std::string empty;
  const Case cases[] = {
      {"fits_buffer", small, "GET", 11, true, text + "Content-Length: 2048\r\n\r\n" + small},
      {"overflows_buffer_chunked", large, "GET", 11, true,
       text + "Transfer-Encoding: chunked\r\n\r\n801\r\n" + large + "\r\n0\r\n\r\n"},
      {"http10_close_delimited", large, "GET", 10, true, text10 + "\r\n" + large},
      {"http10_keep_alive", small, "GET", 10, true,
       text10 + "Content-Length: 2048\r\nConnection: keep-alive\r\n\r\n" + small},
      {"http10_no_keep_alive", small, "GET", 10, false, text10 + "Content-Length: 2048\r\n\r\n" + small},
      {"client_closes", small, "POST", 11, false,
       text + "Content-Length: 2048\r\nConnection: close\r\n\r\n" + small},
      {"head_fits", small, "HEAD", 11, true, text + "Content-Length: 2048\r\n\r\n"},
      {"head_overflows", large, "HEAD", 11, true, text + "\r\n"},
      {"empty_document", empty, "GET", 11, true,
       "HTTP/1.1 200 OK\r\nDate: DATE\r\nContent-Length: 0\r\n\r\n"},
  };
  // Case by case: 2049 in hex is 801, the single chunk's size line. HTTP/1.0 cannot chunk, so a
  // large body there gets no length and ends when the connection closes. HEAD with a large body
  // gets neither length nor chunk header. An empty document gets no Content-Type, since there is
  // nothing to sniff.
  for (const Case& c : cases) {
    http::Bs bs;
    bs.V = c.body;
    EXPECT_EQ(render(bs, makeRequest(c.method, "/swagger.json", c.version), c.keepAlive), c.expected)
        << c.name;
  }
}

// The connection must close after the answer only if the client gave up keep-alive or the body is
// delimited by closing. For example, 2049 bytes to a GET on HTTP/1.0 close, but the same size to a
// HEAD does not, because no body is sent.
TEST(DocumentResponse, ConnectionFateFollowsFraming) {
  struct Case {
    size_t size;
    const char* method;
    unsigned version;
    bool keepAlive;
    bool closeAfter;
  };
  const Case cases[] = {
      {2049, "GET", 11, true, false}, {2049, "GET", 10, true, true}, {2049, "HEAD", 10, true, false},
      {10, "GET", 10, true, false},   {10, "GET", 10, false, true},  {10, "GET", 11, false, true},
  };
  for (const Case& c : cases) {
    http::Bs bs;
    bs.V.assign(c.size, 'x');
    // The first argument marks a HEAD request, whose body bytes are counted but not sent; the
    // second is the protocol version, 11 or 10.
    http::BufferedResponseWriter writer(std::string_view(c.method) == "HEAD", c.version);
    bs.serve(writer, makeRequest(c.method, "/", c.version));
    // Keep-alive is granted only when the client wants it and the writer's framing permits it.
    writer.finish(c.keepAlive && writer.allowsKeepAlive(), "DATE");
    EXPECT_EQ(writer.closeAfter(), c.closeAfter) << c.size << " " << c.method << " " << c.version;
  }
}

// A declared Content-Length lets 100000 bytes, far past the buffer, go out unchunked, and
// `writeStable` puts the caller's own memory into the second piece rather than a copy.
TEST(ResponseWriter, StableBytesAreSentByReference) {
  const std::string big(100000, 'z');
  http::BufferedResponseWriter writer(false, 11);
  writer.header().set("Content-Length", std::to_string(big.size()));
  writer.writeStable(big);
  writer.finish(true, "DATE");
  ASSERT_EQ(writer.wire().size(), 2u);
  EXPECT_EQ(writer.wire()[1].bytes.data(), big.data());
  // Headers the handler set come first, then the sniffed Content-Type and the Date that the writer
  // adds.
  EXPECT_EQ(writer.wire()[0].bytes,
            "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Date: DATE\r\n\r\n");
  EXPECT_FALSE(writer.closeAfter());
}

// Copied and referenced writes are interleaved, and the body must still come out in write order as
// one chunk. Worked example: i = 0..9 give 6 bytes each (60), i = 10..39 give 7 each (210), and
// four stable writes at i = 0, 10, 20, 30 add 4000. That makes 4270 bytes, written as the hex
// chunk size "10ae".
TEST(ResponseWriter, MixedWritesKeepTheirOrder) {
  const std::string stable(1000, 's');
  std::string expected;
  http::BufferedResponseWriter writer(false, 11);
  for (int i = 0; i < 40; ++i) {
    const std::string copied = "copy" + std::to_string(i);
    writer.write(copied);  // copied: the caller's string dies at once
    writer.write("+");
    expected += copied + "+";
    if (i % 10 == 0) {
      writer.writeStable(stable);
      expected += stable;
    }
  }
  writer.finish(true, "DATE");
  std::stringstream chunk;
  chunk << std::hex << expected.size();
  EXPECT_TRUE(wireOf(writer).ends_with("\r\n\r\n" + chunk.str() + "\r\n" + expected + "\r\n0\r\n\r\n"));
}

// After 2000 bytes the header may still change. The next 100 bytes overflow the buffer, so the
// header goes out then: the later "X-After" and the 404 status are dropped and the status stays
// 200.
TEST(ResponseWriter, HeadersFreezeOnceTheBufferOverflows) {
  http::BufferedResponseWriter writer(false, 11);
  writer.header().set("X-Before", "1");
  writer.write(std::string(2000, 'a'));
  writer.header().set("X-Still", "2");  // 2,000 bytes still fit the buffer
  writer.write(std::string(100, 'a'));
  writer.header().set("X-After", "3");
  writer.writeHeader(404);
  writer.finish(true, "DATE");
  const std::string out = wireOf(writer);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\nX-Before: 1\r\nX-Still: 2\r\nContent-Type"))
      << out.substr(0, 200);
  EXPECT_EQ(out.find("X-After"), std::string::npos);
}

// Sniffing joins the first bytes of several writes, so "  <ht" plus "ml>..." reads as HTML. For
// HEAD the 8 PNG bytes are not sent, but they still set Content-Type and Content-Length: 8.
TEST(ResponseWriter, SniffsTheFirstBytesAcrossWrites) {
  http::BufferedResponseWriter writer(false, 11);
  writer.write("  <ht");
  writer.write("ml><p>hi</p>");
  writer.finish(true, "DATE");
  EXPECT_NE(wireOf(writer).find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);

  http::BufferedResponseWriter head(true, 11);
  head.write("\x89PNG\r\n\x1A\n");
  head.finish(true, "DATE");
  EXPECT_EQ(wireOf(head),
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nDate: DATE\r\nContent-Length: 8\r\n\r\n");
}

// When the written length differs from the declared one, keep-alive is refused. Longer data is cut
// to the declared 3 bytes and the writer adds "Connection: close"; shorter data leaves the client
// waiting for bytes that never come.
TEST(ResponseWriter, DeclaredLengthThatDisagreesClosesTheConnection) {
  http::BufferedResponseWriter longer(false, 11);
  longer.header().set("Content-Length", "3");
  longer.write("abcdef");
  EXPECT_FALSE(longer.allowsKeepAlive());
  longer.finish(longer.allowsKeepAlive(), "DATE");
  EXPECT_TRUE(wireOf(longer).ends_with("Connection: close\r\n\r\nabc"));
  EXPECT_TRUE(longer.closeAfter());

  http::BufferedResponseWriter shorter(false, 11);
  shorter.header().set("Content-Length", "10");
  shorter.write("abc");
  EXPECT_FALSE(shorter.allowsKeepAlive());
  shorter.finish(shorter.allowsKeepAlive(), "DATE");
  EXPECT_TRUE(shorter.closeAfter());
}

// A 304 drops the handler's Content-Type and Content-Length, and the body written after it, yet
// keeps the connection open.
TEST(ResponseWriter, NotModifiedCarriesNoBodyHeaders) {
  http::BufferedResponseWriter writer(false, 11);
  writer.header().set("Content-Type", "text/css");
  writer.header().set("Content-Length", "5");
  writer.writeHeader(304);
  writer.write("hello");
  writer.finish(true, "DATE");
  EXPECT_EQ(wireOf(writer), "HTTP/1.1 304 Not Modified\r\nDate: DATE\r\n\r\n");
  EXPECT_FALSE(writer.closeAfter());
}

// Each CR and LF in a header value becomes a space, so "/a\r\n" turns into "/a  " and the would-be
// second header stays inside the Location value.
TEST(ResponseWriter, LineBreaksInHeaderValuesCannotEndTheBlock) {
  http::BufferedResponseWriter writer(false, 11);
  writer.header().set("Location", "/a\r\nSet-Cookie: x=1");
  writer.writeHeader(301);
  writer.finish(true, "DATE");
  EXPECT_EQ(wireOf(writer),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /a  Set-Cookie: x=1\r\nDate: "
            "DATE\r\nContent-Length: 0\r\n\r\n");
}

// Bytes held in the buffer count as sent at once, so the callback runs during `writeStable` with
// no error. Bytes past the buffer wait until `reportSent`, which passes the real outcome, here a
// broken pipe, to their callback.
TEST(ResponseWriter, ReportsTheOutcomeOnlyForBytesPastTheBuffer) {
  const std::string small(2048, 's'), large(2049, 'l');
  std::optional<std::error_code> smallOutcome, largeOutcome;
  http::BufferedResponseWriter writer(false, 11);
  writer.writeStable(small, [&](const std::error_code& e) { smallOutcome = e; });
  ASSERT_TRUE(smallOutcome);
  EXPECT_FALSE(*smallOutcome);
  writer.writeStable(large, [&](const std::error_code& e) { largeOutcome = e; });
  EXPECT_FALSE(largeOutcome);
  writer.finish(true, "DATE");
  writer.reportSent(std::make_error_code(std::errc::broken_pipe));
  ASSERT_TRUE(largeOutcome);
  EXPECT_EQ(*largeOutcome, std::errc::broken_pipe);
}

// A writer made ready again answers exactly as a new one, whatever it answered before: the
// connection reuses one writer for all its requests.
TEST(ResponseWriter, ResetWriterAnswersAsANewOne) {
  // 5000 bytes exceed the buffer, so writes of it force chunked or close-delimited framing.
  const std::string big(5000, 'b');
  using Write = std::function<void(http::ResponseWriter&)>;
  const std::pair<const char*, Write> writes[] = {
      {"small",
       [](http::ResponseWriter& w) {
         w.header().set("X-A", "1");
         w.write("hello");
       }},
      {"chunked",
       [&](http::ResponseWriter& w) {
         w.write(big);
         w.header().set("X-Late", "2");
       }},
      {"stable", [&](http::ResponseWriter& w) { w.writeStable(big, [](const std::error_code&) {}); }},
      {"not_found", [](http::ResponseWriter& w) { http::replyNotFound(w); }},
      {"closing",
       [](http::ResponseWriter& w) {
         w.header().set("Connection", "close");
         w.header().set("Content-Length", "3");
         w.write("abcdef");
       }},
  };
  // Drains `nextPieces` in batches of at most 4096 until it returns nothing, reports success, and
  // tags the result with the connection's fate so that fate is compared too.
  const auto answer = [](http::BufferedResponseWriter& writer) {
    writer.finish(writer.allowsKeepAlive(), "DATE");
    std::string out;
    for (std::span<const http::Piece> pieces; !(pieces = writer.nextPieces(4096)).empty();)
      for (const http::Piece& piece : pieces) out.append(piece.bytes);
    writer.reportSent({});
    return out + (writer.closeAfter() ? "[close]" : "[keep]");
  };
  // Every pair of earlier and later answers is tried in three settings, GET on 1.1, HEAD on 1.1
  // and GET on 1.0: 5 × 5 × 3 = 75 comparisons.
  for (const auto& [head, version] : {std::pair{false, 11u}, std::pair{true, 11u}, std::pair{false, 10u}}) {
    for (const auto& [before, writeBefore] : writes) {
      for (const auto& [name, write] : writes) {
        http::BufferedResponseWriter fresh(head, version);
        write(fresh);
        // The reused writer always starts as GET on HTTP/1.1; only `reset` moves it to the setting
        // under test.
        http::BufferedResponseWriter reused(false, 11);
        writeBefore(reused);
        answer(reused);
        reused.reset({.head = head, .version = version});
        write(reused);
        EXPECT_EQ(answer(reused), answer(fresh)) << before << " then " << name << " " << head << version;
      }
    }
  }
}

TEST(HttpDate, ImfFixdate) {
  // Seconds since the Unix epoch become the fixed-width GMT form, with weekday and month names in
  // English.
  EXPECT_EQ(http::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// Tokens are comma-separated, matched case-insensitively and trimmed of spaces and tabs, and empty
// entries are skipped. A token must match whole, so "close2" and "foo close" do not contain
// "close", and an empty list contains nothing.
TEST(HasToken, FindsTokensInLists) {
  EXPECT_TRUE(http::hasToken("keep-alive", "keep-alive"));
  EXPECT_TRUE(http::hasToken("Upgrade,  Keep-Alive ", "keep-alive"));
  EXPECT_TRUE(http::hasToken(",, \tclose\t,", "close"));
  EXPECT_FALSE(http::hasToken("keep-alive-ish, close2", "close"));
  EXPECT_FALSE(http::hasToken("foo close", "close"));
  EXPECT_FALSE(http::hasToken("", "close"));
}

}  // namespace
