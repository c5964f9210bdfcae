/*
 * Chooses between a directory "static" on disk and the compiled-in files below "static", logs
 * which mode it uses, and turns a missing compiled-in directory into a message for the user.
 */
#include "static_tree/get_file_system.hpp"

#include <string>

#include "platform/console.hpp"
#include "static_tree/embedded_tree.hpp"
#include "static_tree/os_tree.hpp"

namespace static_tree {

namespace {

constexpr std::string_view kTreeDir = "static";

}  // namespace

std::variant<std::unique_ptr<const FileTree>, FileSystemError> getFileSystem(
    bool useOS, const platform::ProgramImage* image) {
  // The table generated at build time serves as the file list.
  return getFileSystem(useOS, embededFiles(), image);
}

std::variant<std::unique_ptr<const FileTree>, FileSystemError> getFileSystem(
    bool useOS, std::span<const EmbeddedFile> files, const platform::ProgramImage* image) {
  if (useOS) {
    platform::logLine("using live mode");
    // Nothing is checked on disk here; a missing directory shows up only as errors from each open
    // or readDir.
    return makeOsTree(std::string(kTreeDir));
  }
  platform::logLine("using embed mode");
  auto tree = makeEmbeddedTree(files, kTreeDir, image);
  if (auto* made = std::get_if<std::unique_ptr<const FileTree>>(&tree)) return std::move(*made);
  // Only a build without the web files gets here.
  return FileSystemError{"static_tree: the compiled-in files have no directory \"static\""};
}

}  // namespace static_tree
