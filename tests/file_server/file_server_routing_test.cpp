// Which answer a request gets: redirects, index pages, listings and failures to open.
#include <gtest/gtest.h>

#include "file_server_fixture.hpp"

namespace file_server::testing {
namespace {

// The tree mixes ordinary entries with names that need escaping in a URL or in HTML, and a
// directory named index.html. It also has entries set to fail: listing unreadable, opening secret,
// and opening broken, which is never added.
class FileServerRouting : public ::testing::Test {
 protected:
  FileServerRouting() {
    tree.addFile("dist/index.html", "<!doctype html><title>ui</title>");
    tree.addFile("dist/app.css", "body{}");
    tree.addDir("dist/sub");
    tree.addFile("Zeta", "z");
    tree.addFile("a&b<c>.txt", "x");
    tree.addFile("c:d", "x");
    tree.addFile("caf\xC3\xA9", "x");
    tree.addFile("q?x#y\"z'.txt", "x");
    tree.addFile("sp ace", "x");
    tree.addDir("odd/index.html");  // an index that is not a file
    tree.addDir("unreadable");
    tree.addDir("w/odd dir");
    tree.addDir("w/line\r\nbreak");
    tree.addDir("w/c:d:dir");
    tree.failReadDir("unreadable", TreeError::Permission);
    tree.addDir("secret");
    tree.failOpen("secret", TreeError::Permission);
    tree.failOpen("broken", TreeError::Other);
  }
  MemoryTree tree;
  FileServer server{tree};
};

// Every redirect is relative to the request path and keeps the query. A directory without its
// slash gets "name/", a file asked for with a slash gets "../name", and index.html gets "./". A
// name with a colon before any slash is written "./c:d:dir/" so it cannot read as a scheme, while
// "../c:d" already starts with dots. Other unsafe bytes are percent-escaped.
TEST_F(FileServerRouting, RedirectsToCanonicalUrlsWithRelativeLocations) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"GET", "/dist", "", "dist/"},
      {"GET", "/dist", "a=b&c", "dist/?a=b&c"},
      {"GET", "/dist/sub", "", "sub/"},
      {"GET", "/dist/index.html", "", "./"},
      {"GET", "/dist/index.html", "a=b", "./?a=b"},
      {"HEAD", "/index.html", "", "./"},         // the root has no index page
      {"GET", "/nowhere/index.html", "", "./"},  // decided before the tree is asked
      {"GET", "/dist/app.css/", "", "../app.css"},
      {"POST", "/dist/app.css/", "v=1", "../app.css?v=1"},
      {"CONNECT", "dist", "", "dist/"},  // unrooted paths reach the handler as sent
      {"CONNECT", "/x/../dist", "", "dist/"},
      // Names that would change meaning in a location stay one path element.
      {"GET", "/c:d/", "", "../c:d"},
      {"GET", "/w/odd dir", "", "odd%20dir/"},
      {"GET", "/q?x#y\"z'.txt/", "", "../q%3Fx%23y%22z%27.txt"},
      {"GET", "/w/line\r\nbreak", "a=1", "line%0D%0Abreak/?a=1"},
      {"GET", "/w/c:d:dir", "", "./c:d:dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + c.query);
    const Exchange got = run(server, makeRequest(c.method, c.path, c.query));
    EXPECT_EQ(got.status, 301);
    // A redirect has only Location and an empty body.
    EXPECT_EQ(got.names, std::vector<std::string>{"Location"});
    EXPECT_EQ(got.headers.get("Location"), c.location);
    EXPECT_EQ(got.body, "");
  }
}

// Names match case exactly, so /DIST/ is not dist, and a path below a file is 404. A permission
// failure on open is 403 and any other failure 500, each with a plain-text body.
TEST_F(FileServerRouting, FailuresToOpenAnswerWithTheirErrorResponse) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/missing", 404, "404 page not found\n"},
      {"/DIST/", 404, "404 page not found\n"},
      {"/static/dist/app.css", 404, "404 page not found\n"},
      {"/dist/app.css/below", 404, "404 page not found\n"},
      {"/secret/", 403, "403 Forbidden\n"},
      {"/broken", 500, "500 Internal Server Error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Exchange got = run(server, makeRequest("GET", c.path));
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.names, sorted({"Content-Type", "X-Content-Type-Options"}));
    EXPECT_EQ(got.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(got.headers.get("X-Content-Type-Options"), "nosniff");
  }
}

// Capture starts before the request so the error logged while listing is caught. The answer gives
// a shorter text than the log.
TEST_F(FileServerRouting, UnreadableDirectoryIsLoggedAndAnswered500) {
  ::testing::internal::CaptureStderr();
  const Exchange got = run(server, makeRequest("GET", "/unreadable/"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.status, 500);
  EXPECT_EQ(got.body, "Error reading directory\n");
  EXPECT_EQ(got.headers.get("X-Content-Type-Options"), "nosniff");
  // The log is searched rather than compared, so whatever is written before the message does not
  // matter.
  EXPECT_NE(log.find(" http: error reading directory: readdir unreadable: permission denied\n"),
            std::string::npos)
      << log;
}

// /dist/ serves dist/index.html in place rather than redirecting, and its 32 bytes are the
// Content-Length.
TEST_F(FileServerRouting, DirectoryWithIndexServesThePageAtTheDirectoryUrl) {
  const Exchange got = run(server, makeRequest("GET", "/dist/"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "<!doctype html><title>ui</title>");
  EXPECT_EQ(got.headers.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(got.headers.get("Content-Length"), "32");
}

// Entries sort by byte value, so "Zeta" comes before every lowercase name, and directories end in
// "/". Each href is percent-escaped and each text HTML-escaped, and "c:d" gets "./" so its colon
// is not read as a scheme. Only top-level names appear: w/ shows once for its subdirectories.
TEST_F(FileServerRouting, ListingIsSortedAndEscapesHrefAndText) {
  for (const char* path : {"/", ""}) {  // "" as a CONNECT request may bring it
    SCOPED_TRACE(path);
    // The empty path is sent with CONNECT and must list the root just as "/" does.
    const Exchange got = run(server, makeRequest(*path ? "GET" : "CONNECT", path));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.names, std::vector<std::string>{"Content-Type"});  // no Last-Modified
    EXPECT_EQ(got.headers.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(got.body,
              "<pre>\n"
              "<a href=\"Zeta\">Zeta</a>\n"
              "<a href=\"a&b%3Cc%3E.txt\">a&amp;b&lt;c&gt;.txt</a>\n"
              "<a href=\"./c:d\">c:d</a>\n"
              "<a href=\"caf%C3%A9\">caf\xC3\xA9</a>\n"
              "<a href=\"dist/\">dist/</a>\n"
              "<a href=\"odd/\">odd/</a>\n"
              "<a href=\"q%3Fx%23y%22z%27.txt\">q?x#y&#34;z&#39;.txt</a>\n"
              "<a href=\"secret/\">secret/</a>\n"
              "<a href=\"sp%20ace\">sp ace</a>\n"
              "<a href=\"unreadable/\">unreadable/</a>\n"
              "<a href=\"w/\">w/</a>\n"
              "</pre>\n");
  }
}

// odd/index.html is a directory, so it is not taken as the index page, and odd is listed instead.
TEST_F(FileServerRouting, DirectoryWhoseIndexIsNotAFileIsListed) {
  const Exchange got = run(server, makeRequest("GET", "/odd/"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "<pre>\n<a href=\"index.html/\">index.html/</a>\n</pre>\n");
}

}  // namespace
}  // namespace file_server::testing
