// The tree over a directory on disk: read afresh at each call, never outside its directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "static_tree/get_file_system.hpp"
#include "static_tree/os_tree.hpp"

namespace static_tree {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Opens with truncation, so rewriting a file replaces all its old content. The temporary stream is
// flushed and closed at the end of the statement.
void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A scratch directory holding static/ (the served root) and a secret file beside it.
class LiveTree : public testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so after the call pattern names the created directory.
  // root_ is only named here, not created, so each test decides whether it exists.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tree_live_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "static";
    writeFile(base_ / "secret.txt", "secret");
  }
  void TearDown() override {
    std::error_code ec;
    // Adds owner rights on root_ before removing, so remove_all can enter it. The error_code
    // overloads keep TearDown from throwing when root_ was never created.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base_, ec);
  }

  // Reduces an open to one comparable string: "error N", "dir", or the file's bytes.
  static std::string read(const FileTree& tree, std::string_view name) {
    auto opened = tree.open(name);
    if (auto* error = std::get_if<TreeError>(&opened))
      return "error " + std::to_string(static_cast<int>(*error));
    const Node& node = std::get<Node>(opened);
    return node.isDir ? "dir" : std::string(node.data);
  }
  static std::string notFound() { return "error " + std::to_string(static_cast<int>(TreeError::NotFound)); }

  fs::path base_;
  fs::path root_;
};

TEST_F(LiveTree, ReadsTheDiskAtEveryCall) {
  // The tree is made before root_ exists and still answers later calls. So it keeps only the path
  // and looks at the disk on each call.
  const auto tree = makeOsTree(root_);  // before the directory even exists
  EXPECT_EQ(read(*tree, "."), notFound());

  fs::create_directories(root_ / "sub");
  writeFile(root_ / "page.html", "one");
  EXPECT_EQ(read(*tree, "."), "dir");
  EXPECT_EQ(read(*tree, "page.html"), "one");

  // held is taken while the file still reads "one", before the rewrite and the removal below.
  auto held = tree->open("page.html");
  writeFile(root_ / "page.html", "second version");
  EXPECT_EQ(read(*tree, "page.html"), "second version");
  fs::remove(root_ / "page.html");
  EXPECT_EQ(read(*tree, "page.html"), notFound());
  // A node already handed out keeps its own copy.
  ASSERT_TRUE(std::holds_alternative<Node>(held));
  // The held node still reads "one" after the file was rewritten and removed. It is also not
  // marked stable, unlike embedded nodes.
  EXPECT_EQ(std::get<Node>(held).data, "one");
  EXPECT_FALSE(std::get<Node>(held).stable);
}

TEST_F(LiveTree, ListsDirectoriesSortedWithTheirKind) {
  const auto tree = makeOsTree(root_);
  fs::create_directories(root_ / "dist");
  writeFile(root_ / "b.txt", "");
  writeFile(root_ / "B.txt", "");
  writeFile(root_ / "a#?.txt", "");
  auto listed = tree->readDir(".");
  ASSERT_TRUE(std::holds_alternative<std::vector<DirEntry>>(listed));
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& e : std::get<std::vector<DirEntry>>(listed)) entries.emplace_back(e.name, e.isDir);
  // Byte order puts "B.txt" before "a#?.txt", and "a#?.txt" before "b.txt". Characters such as '#'
  // and '?' stay in the name as they are.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{
                         {"B.txt", false}, {"a#?.txt", false}, {"b.txt", false}, {"dist", true}}));

  auto ofFile = tree->readDir("b.txt");
  ASSERT_TRUE(std::holds_alternative<TreeError>(ofFile));
  // Listing a file gives Other, while listing a missing name gives NotFound.
  EXPECT_EQ(std::get<TreeError>(ofFile), TreeError::Other);
  auto missing = tree->readDir("nope");
  ASSERT_TRUE(std::holds_alternative<TreeError>(missing));
  EXPECT_EQ(std::get<TreeError>(missing), TreeError::NotFound);
}

TEST_F(LiveTree, NamesThatCouldLeaveTheDirectoryAreRefused) {
  fs::create_directories(root_ / "sub");
  writeFile(root_ / "sub" / "ok.txt", "ok");
  const auto tree = makeOsTree(root_);
  const std::string secret = (base_ / "secret.txt").string();
  // Both open and readDir must give Other, not NotFound, for each name. The secret file beside
  // root_ does exist, so the refusal comes from the name itself. The last literal uses the s
  // suffix so its embedded NUL stays in the string.
  for (const std::string& name : {
           std::string("../secret.txt"),
           std::string("sub/../../secret.txt"),
           std::string(".."),
           std::string("sub/.."),
           secret,  // absolute
           std::string("/etc/passwd"),
           std::string("..\\secret.txt"),  // Windows separators
           std::string("sub\\ok.txt"),
           std::string("C:secret.txt"),  // drive and stream markers
           std::string("sub/ok.txt:stream"),
           "sub/ok.txt\0/../../secret.txt"s,
       }) {
    auto opened = tree->open(name);
    ASSERT_TRUE(std::holds_alternative<TreeError>(opened)) << name;
    EXPECT_EQ(std::get<TreeError>(opened), TreeError::Other) << name;
    auto listed = tree->readDir(name);
    ASSERT_TRUE(std::holds_alternative<TreeError>(listed)) << name;
    EXPECT_EQ(std::get<TreeError>(listed), TreeError::Other) << name;
  }
  // Dots that are part of a name are fine.
  writeFile(root_ / "sub" / "a..b", "dots");
  // Only whole ".." components are refused; "a..b" is an ordinary name.
  EXPECT_EQ(read(*tree, "sub/a..b"), "dots");
  EXPECT_EQ(read(*tree, "sub/ok.txt"), "ok");
}

TEST_F(LiveTree, FailuresMapToTheirKinds) {
  fs::create_directories(root_);
  writeFile(root_ / "file.txt", "x");
  // Creates a named pipe inside root_. The ASSERT stops the test if the system refuses.
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const auto tree = makeOsTree(root_);
  EXPECT_EQ(read(*tree, "missing.txt"), notFound());
  // A name below a regular file gives NotFound, as in the embedded tree.
  EXPECT_EQ(read(*tree, "file.txt/below"), notFound());
  // Opening a FIFO would block the request; it is refused instead.
  EXPECT_EQ(read(*tree, "pipe"), "error " + std::to_string(static_cast<int>(TreeError::Other)));
}

TEST_F(LiveTree, RefusedAccessIsPermission) {
  // Running as root ignores file modes, so the refusal could not happen.
  if (geteuid() == 0) GTEST_SKIP() << "permission checks do not apply to root";
  fs::create_directories(root_);
  writeFile(root_ / "file.txt", "x");
  const auto tree = makeOsTree(root_);
  // With every permission removed from the file, open must give Permission rather than NotFound or
  // Other.
  fs::permissions(root_ / "file.txt", fs::perms::none);
  EXPECT_EQ(read(*tree, "file.txt"), "error " + std::to_string(static_cast<int>(TreeError::Permission)));
}

TEST_F(LiveTree, GetFileSystemServesStaticBelowTheWorkingDirectoryOfEachCall) {
  fs::create_directories(root_);
  writeFile(root_ / "index.html", "live");
  const fs::path before = fs::current_path();
  // Moves to the filesystem root, where there is no "static/index.html". This shows that the tree
  // from getFileSystem(true) resolves "static" against the working directory of each call, not of
  // its creation.
  fs::current_path(base_.root_path());

  testing::internal::CaptureStderr();
  const auto tree = std::get<std::unique_ptr<const FileTree>>(getFileSystem(/*useOS=*/true));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.ends_with(" using live mode\n")) << log;

  EXPECT_EQ(read(*tree, "index.html"), notFound());
  fs::current_path(base_);
  EXPECT_EQ(read(*tree, "index.html"), "live");
  // Restores the working directory for later tests. It still runs when an EXPECT above fails,
  // since EXPECT does not return.
  fs::current_path(before);
}

}  // namespace
}  // namespace static_tree
