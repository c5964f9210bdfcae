// The compiled-in tree as the file server sees it, and the tree logic on a small fixture table.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "static_tree/embedded_files.hpp"
#include "static_tree/embedded_tree.hpp"
#include "static_tree/get_file_system.hpp"

namespace static_tree {
namespace {

// Builds the tree from the real compiled-in table and captures stderr so the mode message can be
// checked. If getFileSystem returned an error instead of a tree, std::get throws
// bad_variant_access, and the test fails there.
std::unique_ptr<const FileTree> embedTree() {
  testing::internal::CaptureStderr();
  auto tree = getFileSystem(/*useOS=*/false);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.ends_with(" using embed mode\n")) << log;
  return std::get<std::unique_ptr<const FileTree>>(std::move(tree));
}

// Turns readDir's result into (name, isDir) pairs, in the order readDir gives them. On a TreeError
// it records a non-fatal failure and returns an empty list, so the caller's comparison also fails
// instead of the test stopping.
std::vector<std::pair<std::string, bool>> listing(const FileTree& tree, std::string_view name) {
  auto result = tree.readDir(name);
  if (auto* error = std::get_if<TreeError>(&result)) {
    ADD_FAILURE() << "readDir(" << name << ") failed: " << static_cast<int>(*error);
    return {};
  }
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& entry : std::get<std::vector<DirEntry>>(result))
    entries.emplace_back(entry.name, entry.isDir);
  return entries;
}

// Every name below `dir`, found by walking the listings: name -> size, or -1 for a directory.
void walk(const FileTree& tree, const std::string& dir, std::map<std::string, std::int64_t>& out) {
  for (const auto& [name, isDir] : listing(tree, dir)) {
    // The root is listed as "." but its children are opened by bare name. For example, "dist"
    // under "." becomes "dist", and "index.html" under "dist" becomes "dist/index.html".
    const std::string path = dir == "." ? name : dir + "/" + name;
    auto opened = tree.open(path);
    // An ASSERT in a void helper returns only from this level of walk, not from the test. The
    // caller's map comparison then reports whatever was not collected.
    ASSERT_TRUE(std::holds_alternative<Node>(opened)) << path;
    const Node& node = std::get<Node>(opened);
    ASSERT_EQ(node.isDir, isDir) << path;
    // Each listed name must also open, with the same kind, so listing and open cannot disagree.
    // The -1 keeps a directory apart from an empty file, whose size would be 0.
    out[path] = isDir ? -1 : static_cast<std::int64_t>(node.data.size());
    if (isDir) walk(tree, path, out);
  }
}

TEST(EmbeddedTree, HoldsExactlyTheDistributionWithItsSizes) {
  const auto tree = embedTree();
  std::map<std::string, std::int64_t> found;
  walk(*tree, ".", found);
  const std::map<std::string, std::int64_t> expected = {
      {"dist", -1},
      {"dist/favicon-16x16.png", 665},
      {"dist/favicon-32x32.png", 628},
      {"dist/index.html", 1430},
      {"dist/oauth2-redirect.html", 2595},
      {"dist/swagger-ui-bundle.js", 1102177},
      {"dist/swagger-ui-bundle.js.map", 4812978},
      {"dist/swagger-ui-es-bundle-core.js", 512826},
      {"dist/swagger-ui-es-bundle-core.js.map", 1918971},
      {"dist/swagger-ui-es-bundle.js", 1101753},
      {"dist/swagger-ui-es-bundle.js.map", 4811610},
      {"dist/swagger-ui-standalone-preset.js", 338084},
      {"dist/swagger-ui-standalone-preset.js.map", 1537876},
      {"dist/swagger-ui.css", 143669},
      {"dist/swagger-ui.css.map", 274973},
      {"dist/swagger-ui.js", 513015},
      {"dist/swagger-ui.js.map", 1918006},
  };
  EXPECT_EQ(found, expected);  // plus the root itself: 18 entries
  // The root lists only "dist", so the table's "static/" prefix is stripped and nothing else sits
  // at the top.
  EXPECT_EQ(listing(*tree, "."), (std::vector<std::pair<std::string, bool>>{{"dist", true}}));
  auto root = tree->open(".");
  ASSERT_TRUE(std::holds_alternative<Node>(root));
  EXPECT_TRUE(std::get<Node>(root).isDir);
  // The table behind the tree names the same files under static/.
  EXPECT_EQ(embededFiles().size(), 16u);
  // The table keeps its own prefix, so its paths read "static/…" while the tree's paths drop it.
  EXPECT_EQ(embededFiles().front().path, "static/dist/favicon-16x16.png");
}

TEST(EmbeddedTree, FilesAreServedFromTheExecutableAndTheIndexPageLoadsOurDocument) {
  const auto tree = embedTree();
  auto first = tree->open("dist/index.html");
  auto second = tree->open("dist/index.html");
  ASSERT_TRUE(std::holds_alternative<Node>(first));
  ASSERT_TRUE(std::holds_alternative<Node>(second));
  const Node& node = std::get<Node>(first);
  // A stable node with a null owner holds data that lives in the executable. Nodes from the live
  // tree are not stable, as tree_live_test checks.
  EXPECT_TRUE(node.stable);
  EXPECT_EQ(node.owner, nullptr);
  // This compares data() pointers, not contents: two opens of the same name give views on one
  // buffer.
  EXPECT_EQ(node.data.data(), std::get<Node>(second).data.data());  // no copy per open
  // The index page must load the served "/swagger.json" and must not mention the "petstore" sample
  // document.
  EXPECT_NE(node.data.find("url: \"/swagger.json\","), std::string_view::npos);
  EXPECT_EQ(node.data.find("petstore"), std::string_view::npos);
}

TEST(EmbeddedTree, UnknownNamesAreNotFound) {
  const auto tree = embedTree();
  for (std::string_view name : {
           "DIST",  // letter case counts
           "dist/Index.html",
           "dist/SWAGGER-UI.CSS",
           "static",  // the top directory is the root, not an entry
           "static/dist/index.html",
           "dist/index.html/x",  // below a file
           "dist/swagger-ui.css/swagger-ui.css",
           "favicon.ico",
           "dist/index",  // a prefix of a name
           "",
       }) {
    // Each of these names gives NotFound, not Other: changed letter case, a prefix, a name below a
    // file and the empty name are all simply absent from the table.
    auto opened = tree->open(name);
    ASSERT_TRUE(std::holds_alternative<TreeError>(opened)) << name;
    EXPECT_EQ(std::get<TreeError>(opened), TreeError::NotFound) << name;
  }
  auto listed = tree->readDir("DIST");
  ASSERT_TRUE(std::holds_alternative<TreeError>(listed));
  EXPECT_EQ(std::get<TreeError>(listed), TreeError::NotFound);
}

// A table shaped to catch prefix mix-ups, byte ordering and directories only named by deep paths.
constexpr char kData[] = "0123456789";
// Each entry names a path and a [begin, end) range of kData. "root/b.txt" spans kData+5 to
// kData+10, so its content is "56789". "root-other" and "root2" start with "root" without being
// below it. "root/a/y/z" appears only inside a deeper path.
const EmbeddedFile kFixture[] = {
    {"root-other/q", kData, kData + 1},    {"root/B.txt", kData, kData + 2},
    {"root/a/x.txt", kData, kData + 3},    {"root/a/y/z/deep.txt", kData, kData + 4},
    {"root/b.txt", kData + 5, kData + 10}, {"root2/r", kData, kData + 1},
};

TEST(EmbeddedTree, GetFileSystemReportsCompiledInFilesWithoutTheStaticDirectory) {
  testing::internal::CaptureStderr();
  // With a table that has no "static/" directory, getFileSystem still logs embed mode. It then
  // returns a FileSystemError naming the missing directory, rather than an empty tree.
  auto tree = getFileSystem(/*useOS=*/false, kFixture);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.ends_with(" using embed mode\n")) << log;
  ASSERT_TRUE(std::holds_alternative<FileSystemError>(tree));
  EXPECT_EQ(std::get<FileSystemError>(tree).message,
            "static_tree: the compiled-in files have no directory \"static\"");
}

TEST(EmbeddedTree, DerivesDirectoriesAndKeepsToTheSubtree) {
  // Only entries starting with "root/" belong to this subtree. "root-other/q" and "root2/r" share
  // the letters but must stay out.
  auto made = makeEmbeddedTree(kFixture, "root");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<const FileTree>>(made));
  const FileTree& tree = *std::get<std::unique_ptr<const FileTree>>(made);

  using Listing = std::vector<std::pair<std::string, bool>>;
  // Listings are in byte order, where upper-case letters come before lower-case ones, so "B.txt"
  // comes before "a" and "b.txt". "a" is reported as a directory although the table only has paths
  // below it.
  EXPECT_EQ(listing(tree, "."), (Listing{{"B.txt", false}, {"a", true}, {"b.txt", false}}));
  EXPECT_EQ(listing(tree, "a"), (Listing{{"x.txt", false}, {"y", true}}));
  EXPECT_EQ(listing(tree, "a/y"), (Listing{{"z", true}}));
  EXPECT_EQ(listing(tree, "a/y/z"), (Listing{{"deep.txt", false}}));

  auto file = tree.open("b.txt");
  ASSERT_TRUE(std::holds_alternative<Node>(file));
  EXPECT_EQ(std::get<Node>(file).data, "56789");
  // None of these open: names from sibling subtrees, a "../" escape, the subtree's own prefix, and
  // a trailing slash after a file.
  for (std::string_view name : {"q", "r", "../root-other/q", "root/b.txt", "a/y/z/deep.txt/"}) {
    EXPECT_TRUE(std::holds_alternative<TreeError>(tree.open(name))) << name;
  }
  auto notDir = tree.readDir("b.txt");
  ASSERT_TRUE(std::holds_alternative<TreeError>(notDir));
  // Listing a file gives Other, not NotFound: the name exists but is no directory.
  EXPECT_EQ(std::get<TreeError>(notDir), TreeError::Other);
}

TEST(EmbeddedTree, SubtreeOfTheWholeTableOrOfNothing) {
  // An empty subtree name takes the whole table, whose top level holds the three distinct first
  // path components.
  auto whole = makeEmbeddedTree(kFixture, "");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<const FileTree>>(whole));
  EXPECT_EQ(
      listing(*std::get<std::unique_ptr<const FileTree>>(whole), "."),
      (std::vector<std::pair<std::string, bool>>{{"root", true}, {"root-other", true}, {"root2", true}}));

  // "roo" is a prefix of names but not a whole component, and "root/b.txt" is a file. Neither can
  // root a subtree, so each gives NotFound.
  for (std::string_view dir : {"nothing", "roo", "root/b.txt"}) {
    auto missing = makeEmbeddedTree(kFixture, dir);
    ASSERT_TRUE(std::holds_alternative<TreeError>(missing)) << dir;
    EXPECT_EQ(std::get<TreeError>(missing), TreeError::NotFound) << dir;
  }
}

}  // namespace
}  // namespace static_tree
