/*
 * Serves a directory on disk by checking each name, joining it to the root and asking the
 * filesystem afresh at every call. open reads the status. It returns a directory as a bare node
 * and reads a plain file whole into a shared string that the node holds. readDir lists a
 * directory's entries and sorts them by name. Failures are mapped to NotFound, Permission or Other
 * by toTreeError, and no state other than the root is kept.
 */
#include "static_tree/os_tree.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/read_file.hpp"

namespace static_tree {

namespace fs = std::filesystem;

namespace {

// Refuses every name that could reach outside the root on any host: ".." elements, absolute
// names, and the characters that Windows reads as separators or drive and stream markers.
bool isSafeName(std::string_view name) {
  // The root is named ".", so an empty name is never valid.
  if (name.empty() || name.front() == '/') return false;
  // The view is given length 3 so that it holds the NUL; a plain literal would stop before it.
  if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  // Looping while start <= size also checks the element after the final slash. "a/../b" fails on
  // its second element, while "a/..b" passes.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Names are UTF-8 on every host; the u8 forms keep Windows from reading them in the ANSI code page.
fs::path toPath(std::string_view name) {
  return fs::path(std::u8string(name.begin(), name.end()));
}

std::string fromPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

TreeError toTreeError(const std::error_code& ec) {
  // not_a_directory covers a name below a file, such as "index.html/x", which counts as not found.
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return TreeError::NotFound;
  }
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return TreeError::Permission;
  }
  return TreeError::Other;
}

std::variant<std::string, TreeError> readWhole(const fs::path& path) {
  std::error_code error;
  std::FILE* file = platform::openForReading(path, error);
  if (file == nullptr) return toTreeError(error);
  std::string content;
  char buffer[64 * 1024];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // On a read error the partial content is dropped.
  if (failed) return TreeError::Other;
  return content;
}

class OsTree final : public FileTree {
 public:
  explicit OsTree(fs::path root) : root_(std::move(root)) {}

  std::variant<Node, TreeError> open(std::string_view name) const override {
    if (!isSafeName(name)) return TreeError::Other;
    const fs::path path = pathOf(name);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return toTreeError(ec);
    Node node;
    if (fs::is_directory(status)) {
      node.isDir = true;
      return node;
    }
    // A FIFO or a device could block or never end; only plain files are served.
    if (!fs::is_regular_file(status)) return TreeError::Other;
    auto content = readWhole(path);
    if (auto* error = std::get_if<TreeError>(&content)) return *error;
    // A shared string keeps data valid for as long as any copy of the node holds the owner.
    node.owner = std::make_shared<const std::string>(std::move(std::get<std::string>(content)));
    node.data = *node.owner;
    return node;
  }

  std::variant<std::vector<DirEntry>, TreeError> readDir(std::string_view name) const override {
    if (!isSafeName(name)) return TreeError::Other;
    const fs::path path = pathOf(name);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return toTreeError(ec);
    if (!fs::is_directory(status)) return TreeError::Other;

    std::vector<DirEntry> entries;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;  // a dangling link is listed as a file
      entries.push_back(
          DirEntry{.name = fromPath(it->path().filename()), .isDir = it->is_directory(typeError)});
    }
    // An error in the middle of a listing fails the whole call instead of returning part of the
    // list.
    if (ec) return toTreeError(ec);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

 private:
  // "." maps to the root itself, since root / "." would add a dot element.
  fs::path pathOf(std::string_view name) const { return name == "." ? root_ : root_ / toPath(name); }

  fs::path root_;
};

}  // namespace

std::unique_ptr<const FileTree> makeOsTree(fs::path root) {
  return std::make_unique<const OsTree>(std::move(root));
}

}  // namespace static_tree
