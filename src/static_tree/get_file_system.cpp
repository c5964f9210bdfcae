#include "static_tree/get_file_system.hpp"

#include <cstdlib>
#include <string>

#include "http/log.hpp"
#include "platform/console.hpp"
#include "static_tree/embedded_files.hpp"
#include "static_tree/embedded_tree.hpp"
#include "static_tree/os_tree.hpp"

namespace static_tree {

namespace {

constexpr std::string_view kTreeDir = "static";

}  // namespace

std::unique_ptr<const FileTree> getFileSystem(bool useOS) {
  if (useOS) {
    http::logLine("using live mode");
    return makeOsTree(std::string(kTreeDir));
  }
  http::logLine("using embed mode");
  auto tree = makeEmbeddedTree(embededFiles(), kTreeDir);
  if (auto* made = std::get_if<std::unique_ptr<const FileTree>>(&tree)) return std::move(*made);
  // Only a build without the web files gets here; serving without them makes no sense.
  platform::writeStderr("static_tree: the compiled-in files have no directory \"static\"\n");
  std::exit(1);
}

}  // namespace static_tree
