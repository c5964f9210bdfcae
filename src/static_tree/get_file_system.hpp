#pragma once
// Which tree the file server serves: the compiled-in one, or a directory on disk.
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "platform/program_image.hpp"
#include "static_tree/embedded_files.hpp"
#include "static_tree/file_tree.hpp"

namespace static_tree {

// Why there is no tree to serve: one line for the user, without its line end.
struct FileSystemError {
  std::string message;
};

// The tree that the file server serves. With `useOS` false ("embed mode") the compiled-in files
// below static/, so that URLs do not contain "static"; with `useOS` true ("live mode") the
// directory "static" below the working directory, read at each request. Logs the mode chosen.
// With `image`, the compiled-in files' nodes tell where they lie in the program's file (see
// makeEmbeddedTree).
std::variant<std::unique_ptr<const FileTree>, FileSystemError> getFileSystem(
    bool useOS, const platform::ProgramImage* image = nullptr);

// The same with `files` as the compiled-in files.
std::variant<std::unique_ptr<const FileTree>, FileSystemError> getFileSystem(
    bool useOS, std::span<const EmbeddedFile> files, const platform::ProgramImage* image = nullptr);

}  // namespace static_tree
