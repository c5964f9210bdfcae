/*
 * Builds, once, a sorted table of every file below one directory of the compiled-in list, together
 * with each directory its paths imply, and answers open and readDir from it by binary search.
 * makeEmbeddedTree gathers the entries in a std::map keyed by name and appends each one to its
 * parent's child list. It then sorts those lists and moves the entries, in map order, into
 * EmbeddedTree, whose find depends on that order. Nodes point into the listed bytes rather than
 * copying them.
 */
#include "static_tree/embedded_tree.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace static_tree {

namespace {

struct Entry {
  std::string name;  // relative to the tree root; "." for the root itself
  bool isDir = false;
  std::string_view data;
  std::optional<platform::FileRange> file;  // where `data` lies in the program's file
  std::vector<DirEntry> children;           // directories only, sorted by name
};

// Names are looked up by binary search over entries sorted by name, built once.
class EmbeddedTree final : public FileTree {
 public:
  explicit EmbeddedTree(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  std::variant<Node, TreeError> open(std::string_view name) const override {
    const Entry* entry = find(name);
    if (entry == nullptr) return TreeError::NotFound;
    Node node;
    node.isDir = entry->isDir;
    node.data = entry->data;
    // The bytes lie inside the executable, so they outlive any request.
    node.stable = true;
    node.file = entry->file;
    return node;
  }

  std::variant<std::vector<DirEntry>, TreeError> readDir(std::string_view name) const override {
    const Entry* entry = find(name);
    if (entry == nullptr) return TreeError::NotFound;
    // Listing a file is Other, not NotFound, since the name exists.
    if (!entry->isDir) return TreeError::Other;
    return entry->children;
  }

 private:
  const Entry* find(std::string_view name) const {
    // lower_bound needs entries_ sorted by the same string ordering the std::map used to build
    // them.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    return it != entries_.end() && it->name == name ? &*it : nullptr;
  }

  std::vector<Entry> entries_;
};

std::string_view parentOf(std::string_view name) {
  const auto slash = name.rfind('/');
  // "dist/css/a.css" gives "dist/css", and "dist" gives ".", the root.
  return slash == std::string_view::npos ? std::string_view(".") : name.substr(0, slash);
}

std::string_view baseOf(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::variant<std::unique_ptr<const FileTree>, TreeError> makeEmbeddedTree(
    std::span<const EmbeddedFile> files, std::string_view dir, const platform::ProgramImage* image) {
  const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  std::map<std::string, Entry, std::less<>> byName;
  for (const EmbeddedFile& file : files) {
    // The trailing "/" in the prefix keeps "staticx/a" out; a path equal to the prefix would give
    // an empty name.
    if (!file.path.starts_with(prefix) || file.path.size() == prefix.size()) continue;
    std::string_view name = file.path.substr(prefix.size());
    // A path listed twice reuses the entry, and the later file's bytes replace the earlier.
    Entry& entry = byName[std::string(name)];
    entry.data = file.data();
    if (image != nullptr) entry.file = image->rangeOf(entry.data);
    // Every directory above the file exists, up to the root.
    for (name = parentOf(name); name != "."; name = parentOf(name)) byName[std::string(name)].isDir = true;
  }
  // The check comes before the root is added, so a directory with no files yields NotFound rather
  // than an empty tree.
  if (byName.empty()) return TreeError::NotFound;
  byName["."].isDir = true;

  for (auto& [name, entry] : byName) {
    entry.name = name;
    if (name == ".") continue;
    // The parent is either "." or a directory marked by the loop above, so find always succeeds.
    byName.find(parentOf(name))
        ->second.children.push_back(DirEntry{.name = std::string(baseOf(name)), .isDir = entry.isDir});
  }
  std::vector<Entry> entries;
  entries.reserve(byName.size());
  for (auto& [name, entry] : byName) {
    std::sort(entry.children.begin(), entry.children.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    entries.push_back(std::move(entry));
  }
  // std::map already ordered them by name, the order that find() searches.
  return std::unique_ptr<const FileTree>(new EmbeddedTree(std::move(entries)));
}

}  // namespace static_tree
