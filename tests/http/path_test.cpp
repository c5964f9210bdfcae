/*
 * Table tests for the URL path helpers. cleanPath normalizes a path, and isCleanPath must say
 * "clean" exactly where cleanPath would return its input unchanged. parseTarget splits a request
 * target into a percent-decoded path and a raw query, or refuses it. escapePath and htmlEscape
 * escape what would change a URL or markup.
 */
#include "http/path.hpp"

#include <gtest/gtest.h>

namespace {

// Cleaning roots the path, collapses repeated slashes and drops "." elements. ".." removes the
// element before it but never climbs above the root. A trailing slash survives, and "..b" or ".c"
// are plain names.
TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/swagger.json", "/swagger.json"},
      {"//swagger.json", "/swagger.json"},
      {"/./swagger.json", "/swagger.json"},
      {"/dist/../swagger.json", "/swagger.json"},
      {"/../../a", "/a"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/a//b///c/", "/a/b/c/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/..", "/"},
      {"/../", "/"},
      {"a/b", "/a/b"},
      {"/a/..b/.c", "/a/..b/.c"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(http::cleanPath(in), out) << "input " << in;
    // The quick check says "clean" exactly where cleaning changes nothing.
    EXPECT_EQ(http::isCleanPath(in), std::string_view(in) == out) << "input " << in;
    // Cleaning is idempotent: every output is already clean.
    EXPECT_TRUE(http::isCleanPath(out)) << "output " << out;
  }
  for (const char* unclean : {"/a/", "/a//", "//", "/.", "/./", "/a/..", "/a/../", "/./a", "a", "."})
    EXPECT_EQ(http::isCleanPath(unclean), http::cleanPath(unclean) == unclean) << unclean;
}

// The path is decoded, so %2F becomes a slash inside it, while the query stays raw. An absolute
// URI yields only its path and query, and a CONNECT authority yields an empty path.
TEST(ParseTarget, Forms) {
  struct Case {
    const char* method;
    const char* target;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"GET", "/swagger.json?x=1&y", "/swagger.json", "x=1&y"},
      {"GET", "/a%20b%2Fc?q=%20", "/a b/c", "q=%20"},
      {"GET", "/a?b?c", "/a", "b?c"},
      {"GET", "/a?", "/a", ""},
      {"GET", "http://example.com/x/y?z", "/x/y", "z"},
      {"GET", "http://example.com", "", ""},
      {"GET", "http://user:pw@[::1]:8087/a?b", "/a", "b"},
      {"GET", "HTTPS://h%C3%A9:/a", "/a", ""},
      // An absolute URI of any shape: no authority, or no path at all.
      {"GET", "http:/swagger.json", "/swagger.json", ""},
      {"GET", "http:///x", "/x", ""},
      {"GET", "http:x?q", "", "q"},
      {"GET", "a+b.c-d:/e", "/e", ""},
      {"GET", "*", "*", ""},
      {"CONNECT", "example.com:443", "", ""},
      {"CONNECT", "/x", "/x", ""},
      {"CONNECT", "example.com:443/x", "/x", ""},
  };
  // ASSERT stops at a row whose parse failed, since parsed is dereferenced next.
  for (const Case& c : cases) {
    auto parsed = http::parseTarget(c.method, c.target);
    ASSERT_TRUE(parsed) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->rawQuery, c.query) << c.target;
  }
  // No URI for a request: a relative reference, no scheme before the colon, a control byte, an
  // authority that is none, a malformed escape.
  for (const char* bad :
       {"", "/%zz", "/%2", "/a%", "example.com", "a/b", "*?x", ":x", "1http:/x", "/a\x01b", "/a\x7F",
        "http://h:8o/", "http://a{b/", "http://[::1/", "http://h%41/", "http://u{@h/", "http://h/%zz"})
    EXPECT_FALSE(http::parseTarget("GET", bad)) << bad;
}

// Blanks, %, ?, #, control bytes and bytes above 0x7F are escaped. The sub-delimiters, ~, : and @
// are left as they are.
TEST(EscapePath, EscapesWhatWouldChangeTheUrl) {
  EXPECT_EQ(http::escapePath("/a b/%/?/#/\x01/\x7F/caf\xC3\xA9/~!$&'()*+,;=:@"),
            "/a%20b/%25/%3F/%23/%01/%7F/caf%C3%A9/~!$&'()*+,;=:@");
}

// Quotes become the numeric references &#34; and &#39;.
TEST(HtmlEscape, EscapesMarkupCharacters) {
  EXPECT_EQ(http::htmlEscape(R"(/a?b=1&c=<"'>)"), "/a?b=1&amp;c=&lt;&#34;&#39;&gt;");
}

}  // namespace
