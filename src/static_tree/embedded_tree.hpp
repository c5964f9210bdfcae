#pragma once
// A FileTree over a table of compiled-in files: the subtree below one of its directories.
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "platform/program_image.hpp"
#include "static_tree/embedded_files.hpp"
#include "static_tree/file_tree.hpp"

namespace static_tree {

// The directory `dir` of `files` as a tree whose root is that directory ("static" makes
// "static/dist/index.html" the name "dist/index.html"); an empty `dir` keeps every file. Names are
// matched byte for byte, so letter case counts. NotFound when no file lies below `dir`.
// The tree refers to `files` and their bytes, which must outlive it. With `image`, each file's
// node tells where its bytes lie in the program's file, found once here; the image must outlive
// the tree.
std::variant<std::unique_ptr<const FileTree>, TreeError> makeEmbeddedTree(
    std::span<const EmbeddedFile> files, std::string_view dir, const platform::ProgramImage* image = nullptr);

}  // namespace static_tree
