#pragma once
#include <memory>

#include "static_tree/file_tree.hpp"

namespace static_tree {

// The tree that the file server serves. With `useOS` false ("embed mode") the compiled-in files
// below static/, so that URLs do not contain "static"; with `useOS` true ("live mode") the
// directory "static" below the working directory, read at each request. Logs the mode chosen.
std::unique_ptr<const FileTree> getFileSystem(bool useOS);

}  // namespace static_tree
