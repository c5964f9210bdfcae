// Request reading without sockets: byte strings in, the request or the early answer out.
#include "http/request_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using http::BodyFraming;
using http::BodySkipper;
using http::RequestReader;

// What reading a head came to, written out whole so that a table row compares one string:
// "REJECT <status> <body>" or "<method> <target> <version> path=<path> query=<query>
// [fields] body=<framing> keep=<0|1> continue=<0|1> used=<bytes taken, or "all" of `size`>".
std::string describe(RequestReader& reader, RequestReader::Status status, std::size_t size) {
  // NeedMore and Rejected end the description early, and a rejection shows the answer's status and
  // body.
  if (status == RequestReader::Status::NeedMore) return "MORE";
  if (status == RequestReader::Status::Rejected)
    return "REJECT " + std::to_string(reader.answer().status) + " " + std::string(reader.answer().body);
  // consumed() and head() are taken before next(), which readies the reader for another request.
  // Calling next() here also checks that it can follow every accepted head.
  const std::size_t used = reader.consumed();
  const http::RequestHead head = reader.head();
  reader.next();
  const http::Request& r = head.request;
  std::string out = r.method + " " + r.target + " " + std::to_string(r.version) + " path=" + r.path +
                    " query=" + r.rawQuery + " [";
  // Fields keep their order and their repeats, each written as name=value;.
  r.headers.forEach([&](std::string_view name, std::string_view value) {
    out.append(name).append("=").append(value).append(";");
  });
  out += "] body=";
  switch (head.body.kind) {
    case BodyFraming::Kind::None:
      out += "none";
      break;
    case BodyFraming::Kind::Length:
      out += std::to_string(head.body.length);
      break;
    case BodyFraming::Kind::Chunked:
      out += "chunked";
      break;
  }
  // used is "all" when every byte given was taken, and otherwise the count. Bytes after the head,
  // such as a body or the next request, show up this way as left over.
  out += " keep=" + std::to_string(head.keepAlive) + " continue=" + std::to_string(head.expectsContinue) +
         " used=" + (used == size ? "all" : std::to_string(used));
  return out;
}

// Reads `bytes` given whole, and again as they would arrive one byte at a time.
std::string readWhole(const std::string& bytes) {
  RequestReader reader;
  return describe(reader, reader.read(bytes), bytes.size());
}
// Each call passes every byte from the start, one more than the last time, and reading stops at
// the first status other than NeedMore. The result must match readWhole, so the reader decides the
// same however the bytes arrive.
std::string readBytewise(const std::string& bytes) {
  RequestReader reader;
  RequestReader::Status status = RequestReader::Status::NeedMore;
  for (std::size_t n = 1; n <= bytes.size() && status == RequestReader::Status::NeedMore; ++n)
    status = reader.read(std::string_view(bytes).substr(0, n));
  return describe(reader, status, bytes.size());
}

// Worked counts for used: "GET / HTTP/1.1\r\n" (16) + "Host: a\r\n" (9) + "\r\n" (2) makes 27,
// leaving "GET /next" untaken. In content_length, 17 + 9 + 19 + 22 + 2 makes 69 bytes of head,
// leaving "hello" unread.
TEST(RequestReader, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // HTTP/1.0 needs no Host and closes unless asked to keep alive, and a 1.x version other than 1.0
  // is read as 1.1. HTTP/2.0 and 0.9 get 505. In 1.1, chunked outranks Content-Length and any
  // other coding is 501. In 1.0 a transfer coding is ignored for framing but closes even a
  // keep-alive connection. Equal repeated lengths are accepted, while differing ones are refused
  // even beside chunked.
  const Case cases[] = {
      {"simple", "GET /swagger.json?x=1 HTTP/1.1\r\nHost: a\r\n\r\n",
       "GET /swagger.json?x=1 11 path=/swagger.json query=x=1 [Host=a;] body=none keep=1 continue=0 "
       "used=all"},
      {"only_the_head_is_taken", "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /next",
       "GET / 11 path=/ query= [Host=a;] body=none keep=1 continue=0 used=27"},
      {"values_trimmed_folds_joined",
       "GET / HTTP/1.1\r\nHost:a\r\nX-A: \t one \t\r\n  two\r\n\tthree \r\nX-B:\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;X-A=one two three;X-B=;] body=none keep=1 continue=0 used=all"},
      {"bytes_outside_ascii_in_values", "GET / HTTP/1.1\r\nHost: a\r\nX: caf\xC3\xA9\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;X=caf\xC3\xA9;] body=none keep=1 continue=0 used=all"},
      {"http10_no_host_needed", "GET / HTTP/1.0\r\n\r\n",
       "GET / 10 path=/ query= [] body=none keep=0 continue=0 used=all"},
      {"http1x_read_as_11", "GET / HTTP/1.7\r\nHost: a\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;] body=none keep=1 continue=0 used=all"},
      {"connect_without_host", "CONNECT h:443 HTTP/1.1\r\n\r\n",
       "CONNECT h:443 11 path= query= [] body=none keep=1 continue=0 used=all"},
      {"absolute_form_without_authority", "GET http:/swagger.json HTTP/1.1\r\nHost: a\r\n\r\n",
       "GET http:/swagger.json 11 path=/swagger.json query= [Host=a;] body=none keep=1 continue=0 used=all"},
      {"absolute_form_without_path", "GET http:x HTTP/1.1\r\nHost: a\r\n\r\n",
       "GET http:x 11 path= query= [Host=a;] body=none keep=1 continue=0 used=all"},

      // Connection: any value; the lines together are one list of comma-separated elements, each
      // trimmed, and an element "close" (in any case) closes. On the first line alone "close" also
      // closes as a word bounded by blanks, tabs, commas or the ends.
      {"connection_close_among_elements",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: x CLOSE;y, \t Close \r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=x CLOSE;y, \t Close;] body=none keep=0 continue=0 "
       "used=all"},
      {"connection_first_field_close_as_word", "GET / HTTP/1.1\r\nHost: a\r\nConnection: foo close\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=foo close;] body=none keep=0 continue=0 used=all"},
      {"connection_only_field_close_word_first", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close foo\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=close foo;] body=none keep=0 continue=0 used=all"},
      {"connection_first_field_word_wins_over_later_keep_alive",
       "GET / HTTP/1.0\r\nConnection: close foo\r\nConnection: keep-alive\r\n\r\n",
       "GET / 10 path=/ query= [Connection=close foo;Connection=keep-alive;] body=none keep=0 continue=0 "
       "used=all"},
      {"connection_first_field_close_word_after_tab",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: x\tCLOSE\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=x\tCLOSE;] body=none keep=0 continue=0 used=all"},
      {"connection_first_field_close_inside_word",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: foo closed, xclose, close-x\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=foo closed, xclose, close-x;] body=none keep=1 continue=0 "
       "used=all"},
      {"connection_fields_count_together",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=keep-alive;Connection=close;] body=none keep=0 continue=0 "
       "used=all"},
      {"connection_later_field_same_rule",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: foo close\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=keep-alive;Connection=foo close;] body=none keep=1 "
       "continue=0 "
       "used=all"},
      {"connection_close_in_later_field_list",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: foo,close\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=keep-alive;Connection=foo,close;] body=none keep=0 "
       "continue=0 "
       "used=all"},
      {"connection_odd_values_accepted",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: close;x\r\nProxy-Connection: a b \xFF\r\n\r\n",
       "GET / 11 path=/ query= [Host=a;Connection=close;x;Proxy-Connection=a b \xFF;] body=none keep=1 "
       "continue=0 "
       "used=all"},
      {"http10_keep_alive_as_element",
       "GET / HTTP/1.0\r\nConnection: foo\r\nConnection: x, KEEP-ALIVE\r\n\r\n",
       "GET / 10 path=/ query= [Connection=foo;Connection=x, KEEP-ALIVE;] body=none keep=1 continue=0 "
       "used=all"},
      {"http10_keep_alive_with_blank_is_one_element", "GET / HTTP/1.0\r\nConnection: foo keep-alive\r\n\r\n",
       "GET / 10 path=/ query= [Connection=foo keep-alive;] body=none keep=0 continue=0 used=all"},
      {"http10_close_wins", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
       "GET / 10 path=/ query= [Connection=keep-alive, close;] body=none keep=0 continue=0 used=all"},

      // Bodies.
      {"content_length",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\nhello",
       "POST / 11 path=/ query= [Host=a;Content-Length=5;Expect=100-continue;] body=5 keep=1 continue=1 "
       "used=69"},
      {"equal_lengths_repeated",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nContent-Length:  5\r\n\r\n",
       "POST / 11 path=/ query= [Host=a;Content-Length=5;Content-Length=5;] body=5 keep=1 continue=0 "
       "used=all"},
      {"chunked_wins_over_length",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nTransfer-Encoding: Chunked\r\n\r\n",
       "POST / 11 path=/ query= [Host=a;Content-Length=5;Transfer-Encoding=Chunked;] body=chunked keep=1 "
       "continue=0 used=all"},
      {"http10_ignores_transfer_coding",
       "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\n",
       "POST / 10 path=/ query= [Transfer-Encoding=gzip;Content-Length=2;] body=2 keep=0 continue=0 "
       "used=all"},
      // ... but what may follow is in doubt: the connection ends after the answer.
      {"http10_transfer_coding_closes",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
       "POST / 10 path=/ query= [Connection=keep-alive;Transfer-Encoding=chunked;] body=none keep=0 "
       "continue=0 "
       "used=all"},

      // Faults in the request line, answered at once.
      {"garbage", "GARBAGE\r\n", "REJECT 400 400 Bad Request"},
      {"empty_request_line", "\r\n", "REJECT 400 400 Bad Request"},
      {"bare_line_feed", "GET / HTTP/1.1\n", "REJECT 400 400 Bad Request"},
      {"two_blanks", "GET  / HTTP/1.1\r\n", "REJECT 400 400 Bad Request"},
      {"bad_method", "G@T / HTTP/1.1\r\n", "REJECT 400 400 Bad Request"},
      {"malformed_version", "GET / HTTP/1.10\r\n", "REJECT 400 400 Bad Request"},
      {"other_protocol", "GET / FOO/1.1\r\n", "REJECT 400 400 Bad Request"},
      {"relative_target", "GET a/b HTTP/1.1\r\n", "REJECT 400 400 Bad Request"},
      {"bad_escape", "GET /a%zz HTTP/1.1\r\n", "REJECT 400 400 Bad Request"},
      {"control_in_target", "GET /a\x01 HTTP/1.1\r\n", "REJECT 400 400 Bad Request"},
      // Faults in a field line, answered at that line.
      {"field_without_colon", "GET / HTTP/1.1\r\nHost a\r\n", "REJECT 400 400 Bad Request"},
      {"blank_before_colon", "GET / HTTP/1.1\r\nHost : a\r\n", "REJECT 400 400 Bad Request"},
      {"empty_name", "GET / HTTP/1.1\r\n: a\r\n", "REJECT 400 400 Bad Request"},
      {"fold_before_any_field", "GET / HTTP/1.1\r\n Host: a\r\n", "REJECT 400 400 Bad Request"},
      {"control_in_value", "GET / HTTP/1.1\r\nX: a\rb\r\n", "REJECT 400 400 Bad Request"},
      {"bare_line_feed_in_fields", "GET / HTTP/1.1\r\nHost: a\n\r\n", "REJECT 400 400 Bad Request"},
      // Faults of the whole head, answered at its blank line.
      {"http2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", "REJECT 505 505 HTTP Version Not Supported"},
      {"http09", "GET / HTTP/0.9\r\n\r\n", "REJECT 505 505 HTTP Version Not Supported"},
      {"missing_host", "GET / HTTP/1.1\r\n\r\n", "REJECT 400 400 Bad Request: missing required Host header"},
      {"two_hosts_http10", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n",
       "REJECT 400 400 Bad Request: too many Host headers"},
      {"host_with_blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
       "REJECT 400 400 Bad Request: malformed Host header"},
      {"host_with_slash_http10", "GET / HTTP/1.0\r\nHost: a/b\r\n\r\n",
       "REJECT 400 400 Bad Request: malformed Host header"},
      {"host_outside_ascii", "GET / HTTP/1.1\r\nHost: \xC3\xA9\r\n\r\n",
       "REJECT 400 400 Bad Request: malformed Host header"},
      {"host_all_allowed_bytes", "GET / HTTP/1.1\r\nHost: aZ09-._~!$&'()*+,;=:%[]\r\n\r\n",
       "GET / 11 path=/ query= [Host=aZ09-._~!$&'()*+,;=:%[];] body=none keep=1 continue=0 used=all"},
      {"gzip", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       "REJECT 501 Unsupported transfer encoding"},
      {"two_codings",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "REJECT 501 Unsupported transfer encoding"},
      {"bad_length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n",
       "REJECT 400 400 Bad Request"},
      {"signed_length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +1\r\n\r\n",
       "REJECT 400 400 Bad Request"},
      {"differing_lengths", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "REJECT 400 400 Bad Request"},
      {"empty_length_then_another",
       "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: \r\nContent-Length: 5\r\n\r\n",
       "REJECT 400 400 Bad Request"},
      {"differing_lengths_beside_chunked",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\nContent-Length: "
       "2\r\n\r\n",
       "REJECT 400 400 Bad Request"},
      {"length_past_63_bits", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775808\r\n\r\n",
       "REJECT 400 400 Bad Request"},
  };
  // Both runs hand bytes over from the start, so used is counted the same way in each.
  for (const Case& c : cases) {
    EXPECT_EQ(readWhole(c.bytes), c.expected) << c.name;
    EXPECT_EQ(readBytewise(c.bytes), c.expected) << c.name << " (a byte at a time)";
  }
}

// A head of exactly kMaxHeadBytes is read, while one byte more is answered 431. That answer comes
// before a missing or doubled Host would be reported.
TEST(RequestReader, HeadLimitComesFirst) {
  // A head of `size` bytes, blank line included, whose only other content is `fields`.
  const auto head = [](std::size_t size, std::string fields) {
    const std::string start = "GET / HTTP/1.1\r\n" + fields + "X-Pad: ";
    // The 4 is the CRLF that ends X-Pad plus the empty line, so the head is exactly size bytes.
    return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
  };
  const std::string tooLarge = "REJECT 431 431 Request Header Fields Too Large";
  // Only the start is compared, since the rest of the description repeats the long padding.
  EXPECT_EQ(readWhole(head(http::kMaxHeadBytes, "Host: a\r\n")).substr(0, 22), "GET / 11 path=/ query=");
  EXPECT_EQ(readWhole(head(http::kMaxHeadBytes + 1, "Host: a\r\n")), tooLarge);
  // Over the limit, the size is the answer whatever else is wrong with the head.
  EXPECT_EQ(readWhole(head(http::kMaxHeadBytes + 1, "")), tooLarge);
  EXPECT_EQ(readWhole(head(http::kMaxHeadBytes + 1, "Host: a\r\nHost: b\r\n")), tooLarge);
  // Under it, the other fault is.
  EXPECT_EQ(readWhole(head(http::kMaxHeadBytes, "")),
            "REJECT 400 400 Bad Request: missing required Host header");
  // A head that is not over yet but cannot end within the limit is refused without waiting.
  RequestReader reader;
  // kMaxHeadBytes bytes with no empty line yet still wait for more.
  EXPECT_EQ(reader.read(head(http::kMaxHeadBytes + 100, "Host: a\r\n").substr(0, http::kMaxHeadBytes)),
            RequestReader::Status::NeedMore);
  // One byte beyond the limit, still with no empty line, is refused at once. The size passed to
  // describe does not matter because a rejection returns before used is computed.
  EXPECT_EQ(describe(reader, reader.read(std::string(http::kMaxHeadBytes + 1, 'x')), 0), tooLarge);
}

// After skipStrayLineEnds the reader passes up to four bytes of CR and LF before the request line,
// so a lone "\n" or two CRLFs are accepted. Six bytes leave a "\r\n" that reads as an empty
// request line.
TEST(RequestReader, StrayLineEndsBeforeTheNextRequest) {
  const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string accepted = "GET / 11 path=/ query= [Host=a;] body=none keep=1 continue=0 used=all";
  for (const auto& [prefix, expected] : std::vector<std::pair<std::string, std::string>>{
           {"\r\n", accepted},
           {"\n", accepted},
           {"\r\n\r\n", accepted},
           {"\r\n\r\n\r\n", "REJECT 400 400 Bad Request"},  // no more than four bytes are skipped
       }) {
    RequestReader reader;
    // Called before any read, for the skipping to apply to this request.
    reader.skipStrayLineEnds();
    const std::string bytes = prefix + request;
    RequestReader::Status status = RequestReader::Status::NeedMore;
    for (std::size_t n = 1; n <= bytes.size() && status == RequestReader::Status::NeedMore; ++n)
      status = reader.read(std::string_view(bytes).substr(0, n));
    // PrintToString shows the prefix's CR and LF escaped in a failure message.
    EXPECT_EQ(describe(reader, status, bytes.size()), expected) << testing::PrintToString(prefix);
  }
  // Without a body before it, a line end is an empty request line.
  EXPECT_EQ(readWhole("\r\n" + request), "REJECT 400 400 Bad Request");
}

// The early answer is complete bytes: status line, a plain-text type, Connection: close and the
// body, with no Content-Length.
TEST(RequestReader, EarlyResponseBytes) {
  EXPECT_EQ(http::earlyResponse({431, "431 Request Header Fields Too Large"}),
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n431 Request Header Fields Too Large");
}

// Joins times copies of text. It is used below to build the endless trailer lines.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// skip() adds what it takes to taken and returns Done, NeedMore, TooLong or Malformed. Worked
// counts: "3\r\nabc\r\n0\r\n\r\n" is 3 + 5 + 3 + 2 = 13 bytes. With a limit of 4, sizes 3 and 2
// make 5, refused right after the second size line at 3 + 5 + 3 = 11. A declared length over the
// limit is refused before any byte.
TEST(BodySkipper, Table) {
  struct Case {
    const char* name;
    BodyFraming framing;
    std::uint64_t limit;
    std::string bytes;
    BodySkipper::Status status;
    std::size_t taken;
  };
  using S = BodySkipper::Status;
  const BodyFraming chunked{BodyFraming::Kind::Chunked, 0};
  // In data_not_ended_by_crlf, after one data byte at 4, "b\r" is not CRLF, so the row is
  // Malformed at 6. In sizes_wrapping_around, 4 + 16 + 2 = 22 bytes pass, and the next 18-byte
  // size line is refused at 40 rather than wrapping the sum. In endless_trailers, the last-chunk
  // line is 3 bytes and 10923 trailer lines of 6 bytes make 65538, so the stop is at 65541.
  const Case cases[] = {
      {"length_done", {BodyFraming::Kind::Length, 5}, 100, "helloGET", S::Done, 5},
      {"length_waits", {BodyFraming::Kind::Length, 5}, 100, "hel", S::NeedMore, 3},
      {"length_over_limit", {BodyFraming::Kind::Length, 101}, 100, "", S::TooLong, 0},
      {"chunks", chunked, 100, "3\r\nabc\r\n0\r\n\r\nGET", S::Done, 13},
      {"extensions_and_trailers", chunked, 100, "3 ;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: v\r\n\r\n",
       S::Done, 39},
      {"waits_for_trailer_end", chunked, 100, "0\r\nT: v\r\n", S::NeedMore, 9},
      {"chunks_over_limit", chunked, 4, "3\r\nabc\r\n2\r\n", S::TooLong, 11},
      {"size_not_hex", chunked, 100, "x\r\n", S::Malformed, 3},
      {"size_missing", chunked, 100, "\r\n", S::Malformed, 2},
      {"data_not_ended_by_crlf", chunked, 100, "1\r\nab\r\n", S::Malformed, 6},
      {"size_too_long", chunked, UINT64_MAX, "11111111111111111\r\n", S::Malformed, 19},
      // A size that would wrap the count around, and trailers without end, stop at the limit.
      {"sizes_wrapping_around", chunked, 100, "10\r\n0123456789abcdef\r\nFFFFFFFFFFFFFFF5\r\n", S::TooLong,
       40},
      {"endless_trailers", chunked, 0, "0\r\n" + repeat("T: v\r\n", 20000), S::TooLong, 65541},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      BodySkipper skipper(c.framing, c.limit);
      std::size_t taken = 0;
      S status = S::NeedMore;
      // Read whole, one call gets all the bytes. Read bytewise, each call gets only the bytes not
      // yet taken, up to end, which moves one further each round. taken is therefore counted
      // across calls and must reach the same total.
      if (!bytewise) {
        status = skipper.skip(c.bytes, taken);
      } else {
        for (std::size_t end = 0; end <= c.bytes.size() && status == S::NeedMore; ++end)
          status = skipper.skip(std::string_view(c.bytes).substr(taken, end - taken), taken);
      }
      EXPECT_EQ(status, c.status) << c.name << (bytewise ? " bytewise" : "");
      EXPECT_EQ(taken, c.taken) << c.name << (bytewise ? " bytewise" : "");
    }
  }
}

}  // namespace

namespace {

// A reader made ready again reads the next request as a new one would, whatever came before.
TEST(RequestReader, NextReadsAsANewReader) {
  // These heads cover a long field with a body length and Expect, a 1.0 chunked request to an
  // absolute URI, one refused for its missing Host, and an asterisk target. Each is read and then
  // followed by every one of them.
  const std::string requests[] = {
      "GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(5000, 'v') +
          "\r\nExpect: 100-continue\r\n"
          "Content-Length: 3\r\n\r\n",
      "POST http://h/%41?q HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n",
  };
  for (const std::string& before : requests) {
    for (const std::string& request : requests) {
      RequestReader reader;
      // The first read's status is ignored. After next(), the second request, given from its own
      // start, must describe as a fresh reader's would.
      reader.read(before);
      reader.next();
      EXPECT_EQ(describe(reader, reader.read(request), request.size()), readWhole(request))
          << before.substr(0, 20) << " then " << request.substr(0, 20);
    }
  }
}

// A field is found by its name in any case, the first of several, its value holding any colons.
TEST(RequestFields, FindsTheFirstValueOfAName) {
  // find matches whole names in any case: "Ho" finds its own field, not Host, while "Hos", "H" and
  // "Host:" find nothing. Of X-A and x-a the first added wins. An empty value is found as ""
  // rather than nullopt.
  http::RequestFields fields;
  fields.add("Host", "h:80");
  fields.add("Ho", "st:x");
  fields.add("X-A", "1");
  fields.add("x-a", "2");
  fields.add("Empty", "");
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"host", "h:80"},    {"HOST", "h:80"},        {"Ho", "st:x"},
      {"X-A", "1"},        {"empty", ""},           {"Hos", std::nullopt},
      {"H", std::nullopt}, {"Host:", std::nullopt}, {"Missing", std::nullopt},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(fields.find(name), value) << name;
}

}  // namespace
