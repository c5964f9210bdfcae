#pragma once
// A read-only tree of files, over the compiled-in files or over a directory on disk, behind one
// interface so that the file server does not care where the bytes live.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file_range.hpp"

namespace static_tree {

enum class TreeError {
  NotFound,    // no such name, or a name below a file
  Permission,  // the system refused access
  Other,       // anything else, including a name the tree will not look up
};

// An opened name. For a file, `data` is its whole content: for compiled-in files it points into
// the executable and stays valid for the life of the process (`stable`), and `file` tells where
// it lies in the program's file when the tree was built with the program's image; for files read
// from disk `owner` keeps it alive.
struct Node {
  bool isDir = false;
  std::string_view data;
  bool stable = false;
  std::optional<platform::FileRange> file;
  std::shared_ptr<const std::string> owner;
};

struct DirEntry {
  std::string name;  // the entry's own name, without any "/"
  bool isDir = false;
};

class FileTree {
 public:
  virtual ~FileTree() = default;

  // `name` is slash-separated and relative to the root, without a leading or trailing "/";
  // "." is the root itself.
  virtual std::variant<Node, TreeError> open(std::string_view name) const = 0;

  // The entries of directory `name`, sorted by name in byte order.
  virtual std::variant<std::vector<DirEntry>, TreeError> readDir(std::string_view name) const = 0;
};

}  // namespace static_tree
