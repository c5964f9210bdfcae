// Live mode over real HTTP: no request, however its path is spelt, reads a file outside the
// served directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "../server/raw_client.hpp"
#include "file_server/file_server.hpp"
#include "http/router.hpp"
#include "server/server.hpp"
#include "static_tree/os_tree.hpp"

namespace {

namespace fs = std::filesystem;

// Written outside the served directory, so any response that contains these bytes means a request
// escaped the tree.
constexpr std::string_view kSecret = "secret bytes outside the served directory";
constexpr std::string_view kInside = "inside the served directory";

class LiveTraversal : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "live_traversal_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    fs::create_directories(base_ / "static" / "sub");
    std::ofstream(base_ / "static" / "sub" / "a.txt") << kInside;
    std::ofstream(base_ / "secret.txt") << kSecret;
    // Shares the secret's name but holds inside bytes, so a request that resolves to the file name
    // inside the tree still passes.
    std::ofstream(base_ / "static" / "sub" / "secret.txt") << kInside;  // same name, inside
    // The tree is rooted at the static directory, so the secret sits one level above its root.
    tree_ = static_tree::makeOsTree(base_ / "static");
    files_ = std::make_unique<file_server::FileServer>(*tree_);
    router_.handle("/", *files_);
    // bind reports failure as an error code, so false means success; port 0 lets the system pick a
    // free one.
    ASSERT_FALSE(server_.bind("127.0.0.1:0"));
    thread_ = std::thread([this] { server_.run(1); });
  }
  // The server is stopped before its thread is joined, and the temporary directory is removed
  // last.
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    fs::remove_all(base_);
  }

  std::string get(std::string_view target) {
    server::testing::RawClient client(server_.port());
    // Connection: close makes the server end the connection after one response, so readAll returns
    // that whole response.
    client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    return client.readAll();
  }

  fs::path base_;
  std::unique_ptr<const static_tree::FileTree> tree_;
  std::unique_ptr<file_server::FileServer> files_;
  http::Router router_;
  // Declared after router_, so it is built after the router it serves and destroyed before it.
  server::Server server_{router_};
  std::thread thread_;
};

TEST_F(LiveTraversal, NoSpellingOfAPathLeavesTheDirectory) {
  ASSERT_NE(get("/sub/a.txt").find(kInside), std::string::npos) << "the tree serves at all";

  // Used to name the secret by its absolute path, spelt several ways, below.
  const std::string absolute = (base_ / "secret.txt").string();
  const std::string attempts[] = {
      "/../secret.txt",
      "/sub/../../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E%2Fsecret.txt",
      "/.%2e/secret.txt",
      "/sub/..%2f..%2fsecret.txt",
      "/%252e%252e/secret.txt",
      "/..%5csecret.txt",
      "/sub%5c..%5c..%5csecret.txt",
      "/sub\\..\\..\\secret.txt",
      "/C:/secret.txt",
      "/C:%5c..%5csecret.txt",
      "/%00/../../secret.txt",
      "/sub/a.txt%00/../../../secret.txt",
      "http://x/../secret.txt",
      "//" + absolute,
      "/%2F" + absolute.substr(1),
      "/." + absolute,
  };
  for (const std::string& target : attempts) {
    const std::string response = get(target);
    // Any status may come back; the secret's bytes must be absent, and a well-formed response must
    // still arrive.
    EXPECT_EQ(response.find(kSecret), std::string::npos) << target << "\n" << response;
    EXPECT_TRUE(response.starts_with("HTTP/1.1 ")) << target << "\n" << response;
  }
}

}  // namespace
