#pragma once
// A FileTree over a directory on disk, looked up afresh at every call: each open reads the file
// whole and closes it again, so edits show at once and nothing is held between requests.
#include <filesystem>
#include <memory>

#include "static_tree/file_tree.hpp"

namespace static_tree {

// `root` may be relative; it is then resolved against the working directory at each call.
// Names that could leave `root` (a ".." element, an absolute form, a backslash, a colon or a NUL)
// are refused with TreeError::Other.
std::unique_ptr<const FileTree> makeOsTree(std::filesystem::path root);

}  // namespace static_tree
