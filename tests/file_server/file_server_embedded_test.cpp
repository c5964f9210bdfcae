// The file server over the compiled-in tree, as a browser meets it.
#include <gtest/gtest.h>

#include "file_server_fixture.hpp"
#include "static_tree/get_file_system.hpp"

namespace file_server::testing {
namespace {

class EmbeddedFileServer : public ::testing::Test {
 protected:
  // Builds the compiled-in tree once for the whole suite. The mode line that getFileSystem prints
  // to standard error is captured and thrown away. std::get throws if getFileSystem returns its
  // other alternative.
  static void SetUpTestSuite() {
    ::testing::internal::CaptureStderr();  // the mode line
    // release hands the tree to the static pointer, which TearDownTestSuite deletes.
    tree = std::get<std::unique_ptr<const FileTree>>(static_tree::getFileSystem(/*useOS=*/false)).release();
    ::testing::internal::GetCapturedStderr();
  }
  static void TearDownTestSuite() { delete tree; }
  static const FileTree* tree;
};
const FileTree* EmbeddedFileServer::tree = nullptr;

TEST_F(EmbeddedFileServer, AnswersAsTheFrontEndNeeds) {
  struct Case {
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    // Only the listed headers are checked; any others may appear.
    std::vector<std::pair<const char*, const char*>> expect;  // header values
    const char* body;                                         // nullptr: not checked
  } cases[] = {
      {"GET",
       "/",
       {},
       200,
       {{"Content-Type", "text/html; charset=utf-8"}},
       "<pre>\n<a href=\"dist/\">dist/</a>\n</pre>\n"},
      {"GET", "/dist", {}, 301, {{"Location", "dist/"}}, ""},
      {"GET",
       "/dist/",
       {},
       200,
       {{"Content-Type", "text/html; charset=utf-8"}, {"Content-Length", "1430"}},
       nullptr},
      {"GET", "/dist/index.html", {}, 301, {{"Location", "./"}}, ""},
      {"GET", "/index.html", {}, 301, {{"Location", "./"}}, ""},
      {"GET", "/dist/swagger-ui.css/", {}, 301, {{"Location", "../swagger-ui.css"}}, ""},
      {"GET",
       "/dist/swagger-ui-bundle.js",
       {},
       200,
       {{"Content-Type", "text/javascript; charset=utf-8"}, {"Content-Length", "1102177"}},
       nullptr},
      {"HEAD",
       "/dist/swagger-ui.css.map",
       {},
       200,
       {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "274973"}},
       ""},
      {"GET", "/dist/favicon-16x16.png", {}, 200, {{"Content-Type", "image/png"}}, nullptr},
      {"GET", "/static/dist/swagger-ui.css", {}, 404, {}, "404 page not found\n"},
      {"GET", "/favicon.ico", {}, 404, {}, "404 page not found\n"},
      {"GET", "/DIST/", {}, 404, {}, "404 page not found\n"},
      {"GET", "/static/dist/index.html", {}, 301, {{"Location", "./"}}, ""},
      {"GET", "/static/dist/", {}, 404, {}, "404 page not found\n"},
      {"GET",
       "/dist/swagger-ui.css",
       {{"Range", "bytes=0-99"}},
       206,
       {{"Content-Range", "bytes 0-99/143669"}, {"Content-Length", "100"}},
       nullptr},
      {"GET",
       "/dist/oauth2-redirect.html",
       {{"Range", "bytes=2595-"}},
       416,
       {{"Content-Range", "bytes */2595"}},
       "invalid range: failed to overlap\n"},
      {"GET", "/dist/", {{"If-None-Match", "*"}}, 304, {}, ""},
      {"POST", "/dist/", {{"If-None-Match", "*"}}, 412, {}, ""},
  };
  FileServer server(*tree);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Exchange got = run(server, makeRequest(c.method, c.path, "", c.headers));
    EXPECT_EQ(got.status, c.status);
    for (const auto& [name, value] : c.expect) EXPECT_EQ(got.headers.get(name), value) << name;
    // A null body skips the check, which is used for large or unlisted content.
    if (c.body) {
      EXPECT_EQ(got.body, c.body);
    }
  }
}

// A range request sent with POST is still served from the same file.
TEST_F(EmbeddedFileServer, RangeBytesComeFromTheFile) {
  FileServer server(*tree);
  const Exchange whole = run(server, makeRequest("GET", "/dist/swagger-ui.css"));
  ASSERT_EQ(whole.body.size(), 143669u);
  const Exchange part =
      run(server, makeRequest("POST", "/dist/swagger-ui.css", "", {{"Range", "bytes=0-99"}}));
  // The 100 ranged bytes must match bytes 0 to 99 of the full GET body.
  EXPECT_EQ(part.body, whole.body.substr(0, 100));
  ASSERT_EQ(part.stableWrites.size(), 1u);  // straight from the executable's image
}

}  // namespace
}  // namespace file_server::testing
