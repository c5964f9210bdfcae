// What a file's 200 answer looks like: content type, headers, body and how it is written.
#include <gtest/gtest.h>

#include "file_server/mime.hpp"
#include "file_server_fixture.hpp"
#include "platform/content_type_registry.hpp"

namespace file_server::testing {
namespace {

// A registry lookup with fixed answers: one extension per type case, and ".json" maps to a blank
// string.
std::optional<std::string> fakeRegistry(std::string_view ext) {
  if (ext == ".css") return "text/x-registered";
  if (ext == ".txt") return "text/plain; Charset=latin1";
  if (ext == ".foo") return "application/x-foo";
  if (ext == ".json") return "  ";
  return std::nullopt;
}

// The table shows how the lookup works. A registry answer beats the built-in type, and matching
// ignores case, so ".CSS" finds ".css". A text type gets "; charset=utf-8" added unless it already
// has a charset parameter; "Charset=latin1" counts, so case is ignored there too. Non-text types
// such as "application/x-foo" are left as they are. A blank registration falls back to the
// built-in "application/json". With no registry, ".map", ".txt" and "" have no built-in entry and
// give an empty type.
TEST(ContentTypes, RegistryFirstThenBuiltinsThenLowerCase) {
  struct Case {
    const char* ext;
    RegisteredTypes registry;
    const char* type;
  } cases[] = {
      {".css", nullptr, "text/css; charset=utf-8"},
      {".html", nullptr, "text/html; charset=utf-8"},
      {".js", nullptr, "text/javascript; charset=utf-8"},
      {".mjs", nullptr, "text/javascript; charset=utf-8"},
      {".png", nullptr, "image/png"},
      {".wasm", nullptr, "application/wasm"},
      {".xml", nullptr, "text/xml; charset=utf-8"},
      {".PNG", nullptr, "image/png"},
      {".Html", nullptr, "text/html; charset=utf-8"},
      {".map", nullptr, ""},
#ifndef _WIN32  // Windows registers ".txt" as "text/plain" itself
      {".txt", nullptr, ""},
#endif
      {"", nullptr, ""},
      {".css", fakeRegistry, "text/x-registered; charset=utf-8"},
      {".CSS", fakeRegistry, "text/x-registered; charset=utf-8"},
      {".txt", fakeRegistry, "text/plain; Charset=latin1"},
      {".foo", fakeRegistry, "application/x-foo"},
      {".json", fakeRegistry, "application/json"},  // a blank registration counts as none
  };
  // SCOPED_TRACE labels each failure with its extension, because the table repeats extensions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(typeByExtension(c.ext, c.registry), c.type);
  }
}

// The extension is everything from the last dot in the final element. "a.b/file" gives "" because
// the only dot sits in a directory name. A name that starts with a dot is all extension, and a
// trailing dot gives ".".
TEST(ContentTypes, ExtensionIsTakenFromTheLastPathElement) {
  EXPECT_EQ(extensionOf("dist/swagger-ui.css.map"), ".map");
  EXPECT_EQ(extensionOf("a.b/file"), "");
  EXPECT_EQ(extensionOf("dir/.hidden"), ".hidden");
  EXPECT_EQ(extensionOf("name."), ".");
}

// A registered "text/plain" for ".js" or ".mjs" is refused whatever its case, spacing or
// parameters. Other types for scripts are accepted, as is "text/plain" for ".txt". An empty
// registration is never usable.
TEST(ContentTypes, RegistryTextPlainForScriptsIsPassedOver) {
  struct Case {
    const char* ext;
    const char* type;
    bool usable;
  } cases[] = {
      {".js", "text/plain", false},
      {".js", "text/plain; charset=utf-8", false},
      {".mjs", "text/plain", false},
      {".JS", " Text/Plain ;charset=UTF-8", false},
      {".js", "application/javascript", true},
      {".txt", "text/plain", true},
      {".css", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + " " + c.type);
    EXPECT_EQ(platform::usableRegisteredType(c.ext, c.type), c.usable);
  }
  // No host but Windows keeps a registry, so every other host behaves alike.
#ifndef _WIN32
  EXPECT_FALSE(platform::registeredContentType(".css").has_value());
#endif
}

// Each test gets a fresh tree holding files with known, unknown and missing extensions.
class FileServerContent : public ::testing::Test {
 protected:
  FileServerContent() {
    tree.addFile("app.css", "body{}");
    tree.addFile("x.js", "let a;");
    tree.addFile("img/LOGO.PNG", "\x89PNG");
    tree.addFile("app.css.map", "{\"version\":3}");
    tree.addFile("blob.bin", std::string("\0\1\2", 3));
    // The leading spaces before the tag are expected to be skipped, so the file sniffs as HTML.
    tree.addFile("page.unknown", "  <HTML><body>");
    tree.addFile("noext", "GIF89a....");
    // The zero byte sits at offset 512, just past the first 512 bytes that are sniffed, so the
    // file still counts as text.
    tree.addFile("late-binary.dat", std::string(512, 'a') + std::string(1, '\0'));
    tree.addFile("empty.map", "");
    // Not stable, so the tree hands these bytes out through an owner, as if read from disk.
    tree.addFile("live.txt", "from disk", /*stable=*/false);
  }
  MemoryTree tree;
  // Declared after tree, so tree is built first and is ready when the server is constructed with
  // it.
  FileServer server{tree};
};

// ".map" has no built-in type, so "/app.css.map" and the empty "/empty.map" are typed by sniffing
// and come out as plain text.
TEST_F(FileServerContent, TypeFromExtensionElseSniffedFromTheFirst512Bytes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/app.css", "text/css; charset=utf-8"},
      {"/x.js", "text/javascript; charset=utf-8"},
      {"/img/LOGO.PNG", "image/png"},
      {"/app.css.map", "text/plain; charset=utf-8"},
      {"/blob.bin", "application/octet-stream"},
      {"/page.unknown", "text/html; charset=utf-8"},
      {"/noext", "image/gif"},
      {"/late-binary.dat", "text/plain; charset=utf-8"},
      {"/empty.map", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(run(server, makeRequest("GET", c.path)).headers.get("Content-Type"), c.type);
  }
  // A registry passed to the server takes precedence over the built-in ".css" type.
  FileServer registered(tree, fakeRegistry);
  EXPECT_EQ(run(registered, makeRequest("GET", "/app.css")).headers.get("Content-Type"),
            "text/x-registered; charset=utf-8");
}

TEST_F(FileServerContent, WholeFileCarriesLengthAndAcceptRangesOnly) {
  const Exchange got = run(server, makeRequest("GET", "/app.css"));
  EXPECT_EQ(got.status, 200);
  // A whole-file answer has exactly these three headers; the length 6 is the size of "body{}".
  EXPECT_EQ(got.names, sorted({"Accept-Ranges", "Content-Length", "Content-Type"}));
  EXPECT_EQ(got.headers.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(got.headers.get("Content-Length"), "6");
  EXPECT_EQ(got.body, "body{}");

  // An empty file still answers 200 with Content-Length 0.
  const Exchange empty = run(server, makeRequest("GET", "/empty.map"));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.headers.get("Content-Length"), "0");
  EXPECT_EQ(empty.body, "");
}

TEST_F(FileServerContent, HeadGetsTheHeadersOfGetWithoutBody) {
  // The paths cover a file, the root directory listing and a name that is not in the tree.
  for (const char* path : {"/app.css", "/", "/missing"}) {
    SCOPED_TRACE(path);
    const Exchange get = run(server, makeRequest("GET", path));
    const Exchange head = run(server, makeRequest("HEAD", path));
    EXPECT_EQ(head.status, get.status);
    EXPECT_EQ(head.names, get.names);
    EXPECT_EQ(head.headers.get("Content-Length"), get.headers.get("Content-Length"));
    EXPECT_EQ(head.headers.get("Content-Type"), get.headers.get("Content-Type"));
  }
  EXPECT_EQ(run(server, makeRequest("HEAD", "/app.css")).body, "");
}

// Every other method, including the unknown "BREW", gets the same status, headers and body as GET.
// "bytes=9-" starts past the end of the 6-byte "let a;", so that case also compares the
// range-failure answer.
TEST_F(FileServerContent, OtherMethodsAnswerLikeGet) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    for (const auto& [path, range] : {std::pair{"/app.css", ""}, std::pair{"/x.js", "bytes=1-2"},
                                      std::pair{"/x.js", "bytes=9-"}, std::pair{"/", ""}}) {
      SCOPED_TRACE(std::string(method) + " " + path + " " + range);
      std::vector<std::pair<std::string, std::string>> headers;
      // An empty range string means no Range header is sent at all.
      if (*range) headers.emplace_back("Range", range);
      const Exchange get = run(server, makeRequest("GET", path, "", headers));
      const Exchange other = run(server, makeRequest(method, path, "", headers));
      EXPECT_EQ(other.status, get.status);
      EXPECT_EQ(other.names, get.names);
      for (const http::Field& f : get.headers.items())
        EXPECT_EQ(other.headers.get(f.name), f.value) << f.name;
      EXPECT_EQ(other.body, get.body);
    }
  }
}

TEST_F(FileServerContent, CompiledInBytesAreSentByReferenceDiskBytesCopied) {
  // std::get throws if open fails, so this also checks that "app.css" exists.
  const std::string_view stored = std::get<Node>(tree.open("app.css")).data;
  const Exchange stable = run(server, makeRequest("GET", "/app.css"));
  ASSERT_EQ(stable.stableWrites.size(), 1u);
  // The same data pointer shows the stable file went out by reference, in one write, not as a
  // copy.
  EXPECT_EQ(stable.stableWrites[0].data(), stored.data());
  EXPECT_EQ(stable.stableWrites[0].size(), stored.size());

  const Exchange live = run(server, makeRequest("GET", "/live.txt"));
  // The non-stable file takes no stable write but still produces the full body.
  EXPECT_TRUE(live.stableWrites.empty());
  EXPECT_EQ(live.body, "from disk");
}

}  // namespace
}  // namespace file_server::testing
