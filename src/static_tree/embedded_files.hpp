#pragma once
// The web files compiled into the executable, `embededFiles`: one row per file, sorted by path in
// byte order. Both the bytes and the table are generated at build time from the files under
// static/ by embed_files.cmake; directories are not listed, they follow from the paths.
#include <cstddef>
#include <span>
#include <string_view>

namespace static_tree {

struct EmbeddedFile {
  std::string_view path;  // relative to the repository root, e.g. "static/dist/index.html"
  const char* begin;      // the contents, inside the executable
  const char* end;

  std::string_view data() const { return {begin, static_cast<std::size_t>(end - begin)}; }
};

std::span<const EmbeddedFile> embededFiles();

}  // namespace static_tree
