/*
 * Checks how the router picks a handler, cleans and redirects request paths, and treats CONNECT
 * and "*" targets, by rendering each request and comparing the exact response. The fixture
 * registers one exact path, "/swagger.json", and two subtrees ending in "/", "/" and "/dist/".
 * Each handler writes its own name and the path it received, so the body shows which handler
 * answered and what path it saw. The last test checks `bodyRule`, which decides whether a request
 * body is read before the answer and how many bytes are allowed.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "render.hpp"

namespace {

using http::testing::makeRequest;
using http::testing::render;

// Answers with its own name and the path it was given.
struct Named : http::Handler {
  std::string name;
  explicit Named(std::string n) : name(std::move(n)) {}
  // The path it receives is decoded and has no query, as the "/a%2Fb" and "?x=1" cases show.
  void serve(http::ResponseWriter& writer, const http::Request& request) const override {
    writer.write(name + " " + request.path);
  }
};

// Builds the exact 200 response for a text body; for example, "doc /swagger.json" is 17 bytes, so
// Content-Length is 17.
std::string okBody(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: DATE\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

class RouterTest : public testing::Test {
 protected:
  RouterTest() {
    router.handle("/swagger.json", doc);
    router.handle("/", root);
    router.handle("/dist/", dist);
  }
  Named doc{"doc"}, root{"root"}, dist{"dist"};
  http::Router router;
};

// An exact pattern matches only that path, case-sensitively; "/swagger.json/" and "/SWAGGER.JSON"
// fall to the root subtree. "/dist/" takes everything under it but not "/distx". The query never
// affects the choice.
TEST_F(RouterTest, ChoosesExactThenLongestSubtree) {
  const std::pair<const char*, const char*> cases[] = {
      {"/swagger.json", "doc /swagger.json"},
      {"/swagger.json?x=1", "doc /swagger.json"},
      {"/swagger.json/", "root /swagger.json/"},
      {"/SWAGGER.JSON", "root /SWAGGER.JSON"},
      {"/", "root /"},
      {"/dist/", "dist /dist/"},
      {"/dist/a/b.js", "dist /dist/a/b.js"},
      {"/distx", "root /distx"},
      {"/a%2Fb", "root /a/b"},
  };
  for (const auto& [target, body] : cases)
    EXPECT_EQ(render(router, makeRequest("GET", target)), okBody(body)) << target;
}

// The path is cleaned ("//" collapsed, "." and ".." removed) while the raw query is kept. GET gets
// an HTML link with &, < and > escaped (68 bytes). HEAD gets the same headers with neither body
// nor length. POST gets no body and Content-Length: 0.
TEST_F(RouterTest, RedirectsUncleanPaths) {
  EXPECT_EQ(render(router, makeRequest("GET", "//swagger.json?a=1&b=<2>")),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /swagger.json?a=1&b=<2>\r\n"
            "Content-Type: text/html; charset=utf-8\r\nDate: DATE\r\nContent-Length: 68\r\n\r\n"
            "<a href=\"/swagger.json?a=1&amp;b=&lt;2&gt;\">Moved Permanently</a>.\n\n");
  EXPECT_EQ(render(router, makeRequest("HEAD", "/./swagger.json")),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /swagger.json\r\n"
            "Content-Type: text/html; charset=utf-8\r\nDate: DATE\r\n\r\n");
  EXPECT_EQ(render(router, makeRequest("POST", "/dist/../swagger.json")),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /swagger.json\r\nDate: DATE\r\n"
            "Content-Length: 0\r\n\r\n");
  // The location is the cleaned, decoded path written back as a URL path.
  const std::string spaced = render(router, makeRequest("DELETE", "//caf%C3%A9%20%3F/x/..?q"));
  EXPECT_NE(spaced.find("\r\nLocation: /caf%C3%A9%20%3F?q\r\n"), std::string::npos) << spaced;
  // The query keeps its escapes and gets one for each byte outside ASCII; the link is the same.
  EXPECT_EQ(render(router, makeRequest("GET", "/a/../swagger.json?q=\xC3\xA9&r=%41")),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /swagger.json?q=%C3%A9&r=%41\r\n"
            "Content-Type: text/html; charset=utf-8\r\nDate: DATE\r\nContent-Length: 67\r\n\r\n"
            "<a href=\"/swagger.json?q=%C3%A9&amp;r=%41\">Moved Permanently</a>.\n\n");
}

// "/dist" has no pattern of its own, but the subtree "/dist/" exists, so the client is sent there
// with the query kept.
TEST_F(RouterTest, SendsSubtreeNameWithoutSlashToTheSubtree) {
  const std::string out = render(router, makeRequest("GET", "/dist?x"));
  EXPECT_TRUE(out.starts_with("HTTP/1.1 301 Moved Permanently\r\nLocation: /dist/?x\r\n")) << out;
}

// A CONNECT target is matched as given. "//swagger.json" reaches the root handler uncleaned, while
// an authority such as "example.com:443" matches no pattern and gets the 404 page.
TEST_F(RouterTest, ConnectIsNeitherCleanedNorRedirected) {
  EXPECT_EQ(render(router, makeRequest("CONNECT", "//swagger.json")), okBody("root //swagger.json"));
  EXPECT_EQ(
      render(router, makeRequest("CONNECT", "example.com:443")),
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "X-Content-Type-Options: nosniff\r\nDate: DATE\r\nContent-Length: 19\r\n\r\n404 page not found\n");
}

// "*" is answered by the router, not a handler. OPTIONS gets an empty 200, and any other method
// gets 400. On HTTP/1.1 the 400 adds "Connection: close", while on HTTP/1.0 without keep-alive no
// Connection header is needed.
TEST_F(RouterTest, AnswersAsteriskItself) {
  EXPECT_EQ(render(router, makeRequest("OPTIONS", "*")),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: DATE\r\n\r\n");
  EXPECT_EQ(render(router, makeRequest("GET", "*")),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: DATE\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(render(router, makeRequest("GET", "*", 10), false),
            "HTTP/1.0 400 Bad Request\r\nDate: DATE\r\nContent-Length: 0\r\n\r\n");
}

// With no "/" pattern registered, an unmatched path gets the plain-text 404.
TEST(Router, WithoutMatchAnswersNotFound) {
  Named only("only");
  http::Router router;
  router.handle("/only", only);
  const std::string out = render(router, makeRequest("GET", "/other"));
  EXPECT_TRUE(out.starts_with("HTTP/1.1 404 Not Found\r\n")) << out;
  EXPECT_TRUE(out.ends_with("\r\n\r\n404 page not found\n")) << out;
}

}  // namespace

namespace {

// A request about the server itself has its small body read before the answer; any other body
// is dropped after it, up to a larger limit.
TEST(BodyRule, ReadsFirstOnlyForTheServerItself) {
  // Only OPTIONS with target "*" reads its body first, limited to 4096 bytes. Every other request
  // in the table gets readFirst false and a limit of 256 × 1024 = 262144 bytes, whatever its
  // method or target.
  struct Case {
    const char* method;
    const char* target;
    bool readFirst;
    std::uint64_t limit;
  } cases[] = {
      {"OPTIONS", "*", true, 4096},
      {"GET", "*", false, 256 * 1024},
      {"OPTIONS", "/", false, 256 * 1024},
      {"POST", "/swagger.json", false, 256 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const http::BodyRule rule = http::bodyRule(makeRequest(c.method, c.target));
    EXPECT_EQ(rule.readFirst, c.readFirst);
    EXPECT_EQ(rule.limit, c.limit);
  }
}

}  // namespace
