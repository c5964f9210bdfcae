// Byte ranges and conditional requests.
#include <gtest/gtest.h>

#include "file_server/byte_ranges.hpp"
#include "file_server_fixture.hpp"

namespace file_server::testing {
namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;  // start, length

// The ranges of a header as the cursor walks them, and its summary, agree.
TEST(RangeCursor, FormsClampingAndErrors) {
  // Each row gives a Range header and a file size, then either the expected ranges as (start,
  // length) pairs or the expected error. For example, "bytes=50-500" on 100 bytes clamps the end
  // to 99 and gives (50, 50), "bytes=-500" gives the whole file, and "bytes=100-200, 3-3" drops
  // the range that starts at the end and keeps only (3, 1).
  struct Case {
    const char* header;
    uint64_t size;
    Ranges ranges;                    // when it parses
    std::optional<RangeError> error;  // when it does not
  } cases[] = {
      {"", 100, {}, {}},
      {"bytes=", 100, {}, {}},
      {"bytes=0-9", 100, {{0, 10}}, {}},
      {"bytes=90-", 100, {{90, 10}}, {}},
      {"bytes=-5", 100, {{95, 5}}, {}},
      {"bytes=-500", 100, {{0, 100}}, {}},
      {"bytes=50-500", 100, {{50, 50}}, {}},
      {"bytes=99-99", 100, {{99, 1}}, {}},
      {"bytes= 0-1 ,\t5 - 6,,", 100, {{0, 2}, {5, 2}}, {}},
      {"bytes=100-200, 3-3", 100, {{3, 1}}, {}},
      {"bytes=100-", 100, {}, RangeError::NoOverlap},
      {"bytes=100-5", 100, {}, RangeError::NoOverlap},
      {"bytes=-0", 100, {}, RangeError::NoOverlap},
      {"bytes=0-", 0, {}, RangeError::NoOverlap},
      {"bytes=-1", 0, {}, RangeError::NoOverlap},
      {"bytes=5-4", 100, {}, RangeError::Invalid},
      {"bytes=a-b", 100, {}, RangeError::Invalid},
      {"bytes=5", 100, {}, RangeError::Invalid},
      {"bytes=-", 100, {}, RangeError::Invalid},
      {"bytes=--1", 100, {}, RangeError::Invalid},
      {"bytes=+1-2", 100, {}, RangeError::Invalid},
      {"bytes=0-1,x", 100, {}, RangeError::Invalid},
      {"bytes=100-,x-", 100, {}, RangeError::Invalid},
      {"bytes=0-99999999999999999999999", 100, {}, RangeError::Invalid},
      {"Bytes=0-1", 100, {}, RangeError::Invalid},
      {"items=0-1", 100, {}, RangeError::Invalid},
  };
  // The step-by-step cursor and the one-call summary read the same header. Every row checks that
  // both report the same error, and, when there is none, the same count, total and first range.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    RangeCursor cursor(c.header, c.size);
    Ranges got;
    uint64_t total = 0;
    // The cursor is drained until next() returns nothing. The lengths summed here are what
    // summary.total must equal: 2 + 2 = 4 for "bytes= 0-1 ,\t5 - 6,,", whose blanks, tabs and
    // empty elements are passed over.
    while (const std::optional<ByteRange> r = cursor.next()) {
      got.emplace_back(r->start, r->length);
      total += r->length;
    }
    const RangeSummary summary = summarizeRanges(c.header, c.size);
    EXPECT_EQ(cursor.error(), c.error);
    EXPECT_EQ(summary.error, c.error);
    // The cursor's error is read only after the walk, so a fault that follows a well-formed range,
    // as in "bytes=0-1,x", must still show up. Error rows compare nothing else, which leaves any
    // ranges yielded before the fault unchecked.
    if (c.error) continue;
    EXPECT_EQ(got, c.ranges);
    EXPECT_EQ(summary.count, got.size());
    EXPECT_EQ(summary.total, total);
    // summary.first is compared only when some range was yielded. For "" or "bytes=" the count and
    // total are 0 and first is not looked at.
    if (!got.empty()) {
      EXPECT_EQ(std::make_pair(summary.first.start, summary.first.length), got.front());
    }
  }
}

// t.txt and t.css hold these same 20 bytes, so any difference between their answers, such as the
// Content-Type, comes from the name alone.
constexpr std::string_view kText = "0123456789abcdefghij";  // 20 bytes

// Each test gets its own fixture, so the tree and server start fresh with two files and a
// directory d that has an index page.
class FileServerRanges : public ::testing::Test {
 protected:
  FileServerRanges() {
    tree.addFile("t.txt", std::string(kText));
    tree.addFile("t.css", std::string(kText));
    tree.addDir("d");
    tree.addFile("d/index.html", "<p>");
  }
  // Sends one request with the given header fields and an empty query; the method and path default
  // to a GET of /t.txt.
  Exchange get(std::vector<std::pair<std::string, std::string>> headers, std::string method = "GET",
               std::string path = "/t.txt") {
    return run(server, makeRequest(method, path, "", std::move(headers)));
  }
  MemoryTree tree;
  // Declared after tree, so tree is constructed first; its entries are added in the constructor
  // body, after the server already exists.
  FileServer server{tree};
};

// Ranges are inclusive: 2-5 is the four bytes "2345", and the suffix -3 of 20 bytes is 17-19. A
// HEAD answer keeps the partial status and the range's length but sends no body.
TEST_F(FileServerRanges, SingleRangeIsPartialContent) {
  const Exchange got = get({{"Range", "bytes=2-5"}});
  EXPECT_EQ(got.status, 206);
  // Exactly these four header names, sorted, so nothing else goes out with a single-range answer.
  EXPECT_EQ(got.names, sorted({"Accept-Ranges", "Content-Length", "Content-Range", "Content-Type"}));
  EXPECT_EQ(got.headers.get("Content-Range"), "bytes 2-5/20");
  EXPECT_EQ(got.headers.get("Content-Length"), "4");
  EXPECT_EQ(got.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(got.body, "2345");

  const Exchange suffix = get({{"Range", "bytes=-3"}}, "GET", "/t.css");
  EXPECT_EQ(suffix.status, 206);
  EXPECT_EQ(suffix.headers.get("Content-Range"), "bytes 17-19/20");
  EXPECT_EQ(suffix.headers.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(suffix.body, "hij");

  const Exchange head = get({{"Range", "bytes=2-5"}}, "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers.get("Content-Length"), "4");
  EXPECT_EQ(head.body, "");
}

// Splits a multipart/byteranges body into its parts: the header lines and the content of each.
struct Part {
  std::vector<std::string> headerLines;
  std::string content;
};
// Walks the body from its opening delimiter. For each part it collects lines up to the empty one,
// then takes the content up to the next CRLF and delimiter, and it stops at a delimiter followed
// by "--". On a truncated body it returns the parts found so far and leaves the count check to the
// caller. The EXPECTs record a wrong start or end without stopping the walk.
std::vector<Part> parseMultipart(const std::string& body, const std::string& boundary) {
  std::vector<Part> parts;
  const std::string delimiter = "--" + boundary;
  EXPECT_EQ(body.compare(0, delimiter.size() + 2, delimiter + "\r\n"), 0) << "body starts a part";
  const std::string closing = "\r\n" + delimiter + "--\r\n";
  EXPECT_TRUE(body.size() >= closing.size() &&
              body.compare(body.size() - closing.size(), closing.size(), closing) == 0)
      << "body ends with the closing delimiter";
  // Skips "--" + boundary and its CRLF, which the first EXPECT has checked.
  size_t pos = delimiter.size() + 2;
  while (pos < body.size()) {
    Part part;
    // A line that ends where it starts is the empty line closing the part's headers. Each earlier
    // line, with its CRLF dropped, is kept as a header line.
    for (size_t eol; (eol = body.find("\r\n", pos)) != pos; pos = eol + 2) {
      if (eol == std::string::npos) return parts;
      part.headerLines.push_back(body.substr(pos, eol - pos));
    }
    // Steps over the empty line's CRLF to the first content byte.
    pos += 2;
    // The CRLF before the next delimiter belongs to the delimiter, so content such as "01" carries
    // no line end of its own.
    const size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) return parts;
    part.content = body.substr(pos, next - pos);
    parts.push_back(part);
    // Moves past that CRLF and "--" + boundary. What follows is either "--" for the closing
    // delimiter or the CRLF that starts the next part.
    pos = next + 2 + delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;
    pos += 2;
  }
  return parts;
}

// "bytes=0-1, 15-,-2" on the 20-byte t.css gives 0-1, 15-19 and 18-19. They overlap, yet 2 + 5 + 2
// = 9 bytes stay under the size, so all three are sent. Each part carries its own Content-Range
// and the file's type, and the response itself has no Content-Range.
TEST_F(FileServerRanges, SeveralRangesAreAMultipartBody) {
  const Exchange got = get({{"Range", "bytes=0-1, 15-,-2"}}, "GET", "/t.css");
  ASSERT_EQ(got.status, 206);
  EXPECT_EQ(got.names, sorted({"Accept-Ranges", "Content-Length", "Content-Type"}));
  const std::string type(got.headers.get("Content-Type"));
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_EQ(type.compare(0, prefix.size(), prefix), 0) << type;
  const std::string boundary = type.substr(prefix.size());
  // The boundary is 60 lowercase hex characters.
  EXPECT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Content-Length goes out before the body and must equal its real size.
  EXPECT_EQ(got.headers.get("Content-Length"), std::to_string(got.body.size()));

  const std::vector<Part> parts = parseMultipart(got.body, boundary);
  ASSERT_EQ(parts.size(), 3u);
  const char* ranges[] = {"bytes 0-1/20", "bytes 15-19/20", "bytes 18-19/20"};
  const char* contents[] = {"01", "fghij", "ij"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parts[i].headerLines, (std::vector<std::string>{std::string("Content-Range: ") + ranges[i],
                                                              "Content-Type: text/css; charset=utf-8"}));
    EXPECT_EQ(parts[i].content, contents[i]);
  }

  // A second identical request must get a boundary that differs from the first.
  const Exchange again = get({{"Range", "bytes=0-1, 15-,-2"}}, "GET", "/t.css");
  EXPECT_NE(again.headers.get("Content-Type"), got.headers.get("Content-Type")) << "fresh boundary";
  // HEAD announces the same length as the GET body. This can hold although the boundary is new,
  // because every boundary has the same 60 characters.
  const Exchange head = get({{"Range", "bytes=0-1, 15-,-2"}}, "HEAD", "/t.css");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.headers.get("Content-Length"), std::to_string(got.body.size()));
  EXPECT_EQ(head.body, "");
}

// The header asks for 20000 copies of byte 0, then 60000 bytes from offset 10, then the last
// 30000: 110000 content bytes from a 100000-byte source. The body is built directly here, so that
// total is still made.
TEST(MultipartBody, IsMadeInBoundedBatchesOfTheAnnouncedSize) {
  // Many overlapping one-byte ranges and a few large ones: the body is never held whole, each
  // batch stays near the budget, and all of it adds up to the size announced up front.
  const std::string content(100000, 'x');
  std::string header = "bytes=";
  for (int i = 0; i < 20000; ++i) header += "0-0,";
  header += "10-60009,-30000";
  MultipartBody body(header, std::string_view(content), "text/plain", std::string(60, 'b'));
  std::vector<http::Piece> pieces;
  uint64_t made = 0;
  size_t batches = 0, largestCopy = 0;
  // Each next() call replaces pieces with the following batch under a 4096-byte budget, and an
  // empty batch ends the body.
  for (body.next(pieces, 4096); !pieces.empty(); body.next(pieces, 4096)) {
    ++batches;
    size_t copied = 0;
    for (const http::Piece& part : pieces) {
      const std::string_view piece = part.bytes;
      made += piece.size();
      // A piece whose bytes lie inside content points into the source. Only the other pieces count
      // toward what the batch copied.
      const bool byReference =
          piece.data() >= content.data() && piece.data() < content.data() + content.size();
      if (!byReference) copied += piece.size();
    }
    largestCopy = std::max(largestCopy, copied);
  }
  // Summing every piece must give exactly size(), the length that can be announced before the
  // first batch.
  EXPECT_EQ(made, body.size());
  // With 20000 parts, each bringing its own framing text, the output has to spread over many calls
  // rather than come at once.
  EXPECT_GT(batches, 500u);
  EXPECT_LT(largestCopy, 4096u + 1024u) << "a batch's own bytes stay near the budget";
}

TEST_F(FileServerRanges, UnsatisfiableAndMalformedRangesAre416) {
  struct Case {
    const char* range;
    const char* body;
    const char* contentRange;  // nullptr: none
  } cases[] = {
      {"bytes=20-", "invalid range: failed to overlap\n", "bytes */20"},
      {"bytes=-0", "invalid range: failed to overlap\n", "bytes */20"},
      {"bytes=25-30, 40-", "invalid range: failed to overlap\n", "bytes */20"},
      {"bytes=x", "invalid range\n", nullptr},
      {"bytes=3-1", "invalid range\n", nullptr},
      {"lines=1-2", "invalid range\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const Exchange got = get({{"Range", c.range}});
    EXPECT_EQ(got.status, 416);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(got.headers.get("X-Content-Type-Options"), "nosniff");
    // A null contentRange marks a malformed row, whose answer has one header fewer.
    if (c.contentRange) {
      EXPECT_EQ(got.names, sorted({"Content-Range", "Content-Type", "X-Content-Type-Options"}));
      EXPECT_EQ(got.headers.get("Content-Range"), c.contentRange);
    } else {
      EXPECT_EQ(got.names, sorted({"Content-Type", "X-Content-Type-Options"}));
    }
  }
}

// When the ranges together ask for more than the file holds, the whole file is sent: 16 + 15 = 31
// and 20 + 20 = 40 both exceed 20, while 10 + 10 = 20 still gets 206. An If-Range, whether tag or
// date, makes a GET or HEAD whole, even beside a malformed range. A POST keeps its 206.
TEST_F(FileServerRanges, WholeFileWhenRangesAreMootOrTooLarge) {
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"GET", {{"Range", "bytes=0-15,5-19"}}, 200},  // 16 + 15 bytes > 20
      {"GET", {{"Range", "bytes=0-,0-"}}, 200},
      {"GET", {{"Range", "bytes=0-9,0-9"}}, 206},  // exactly the size is still honoured
      {"GET", {{"Range", "bytes=2-5"}, {"If-Range", "\"tag\""}}, 200},
      {"HEAD", {{"Range", "bytes=2-5"}, {"If-Range", "Tue, 15 Dec 2026 04:00:00 GMT"}}, 200},
      {"GET", {{"Range", "bytes=x"}, {"If-Range", "\"tag\""}}, 200},
      {"POST", {{"Range", "bytes=2-5"}, {"If-Range", "\"tag\""}}, 206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.headers.front().second);
    const Exchange got = get(c.headers, c.method);
    EXPECT_EQ(got.status, c.status);
    if (c.status == 200) {
      EXPECT_FALSE(got.headers.has("Content-Range"));
      EXPECT_EQ(got.headers.get("Content-Length"), "20");
      // A HEAD answer keeps 20 in Content-Length but sends no body.
      EXPECT_EQ(got.body, c.method == std::string("HEAD") ? std::string_view() : kText);
    }
  }
}

// These resources offer no entity tag. "*" alone in If-None-Match matches any existing resource,
// giving 304 to GET and HEAD and 412 to others, but beside tags it matches nothing. If-Match "*"
// passes, while a list naming tags fails. If-Match is decided before If-None-Match, and both
// before Range, so a bad range never turns 304 or 412 into 416. The date conditions change nothing
// in these rows.
TEST_F(FileServerRanges, PreconditionsWithoutValidators) {
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"GET", {{"If-None-Match", "*"}}, 304},
      {"HEAD", {{"If-None-Match", "*"}}, 304},
      {"GET", {{"If-None-Match", " \t* "}}, 304},
      // "*" beside entity tags is one more tag that names nothing here.
      {"GET", {{"If-None-Match", "\"a\", W/\"b\", *"}}, 200},
      {"GET", {{"If-None-Match", "*, *"}}, 200},
      {"POST", {{"If-None-Match", "*"}}, 412},
      {"GET", {{"If-None-Match", "\"a\""}}, 200},
      {"GET", {{"If-None-Match", "\"a\""}, {"Range", "bytes=0-0"}}, 206},
      {"GET", {{"If-Match", "*"}}, 200},
      {"PUT", {{"If-Match", " * "}}, 200},
      {"PUT", {{"If-Match", " \"a\" , *"}}, 412},
      {"GET", {{"If-Match", "\"a\""}}, 412},
      {"GET", {{"If-Match", "junk, *"}}, 412},
      {"GET", {{"If-Match", "\"a\""}, {"If-None-Match", "*"}}, 412},
      {"GET", {{"If-Match", "*"}, {"If-None-Match", "*"}}, 304},
      {"GET", {{"If-None-Match", "*"}, {"Range", "bytes=x"}}, 304},
      {"GET", {{"If-Match", "\"a\""}, {"Range", "bytes=99-"}}, 412},
      {"GET", {{"If-Modified-Since", "Tue, 15 Dec 2099 04:00:00 GMT"}}, 200},
      {"GET", {{"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}}, 200},
  };
  // Every row runs against a file and against a directory whose index page is served, and both
  // must answer alike.
  for (const std::string path : {"/t.txt", "/d/"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(path + " " + c.method + " " + c.headers.front().first + ": " + c.headers.front().second);
      const Exchange got = get(c.headers, c.method, path);
      EXPECT_EQ(got.status, c.status);
      if (c.status == 304 || c.status == 412) {
        // 304 and 412 answers carry no header fields and no body.
        EXPECT_TRUE(got.names.empty()) << "no Content-Type, no Content-Length";
        EXPECT_EQ(got.body, "");
      }
    }
  }
}

}  // namespace
}  // namespace file_server::testing
