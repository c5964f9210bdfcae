// Request-targets of any bytes: the cleaned path is canonical, its escaped form decodes back to
// it, and a tree on disk opens nothing outside its directory whatever name it is asked for.
#include "http/path.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "check.hpp"
#include "static_tree/os_tree.hpp"

namespace {

constexpr std::string_view kSecret = "outside the served directory";

// A served directory with a file and a subdirectory, and a file next to it that must stay out
// of reach.
struct Fixture {
  std::filesystem::path base;
  std::unique_ptr<const static_tree::FileTree> tree;

  Fixture() {
    base = std::filesystem::temp_directory_path() / ("apidoc-fuzz-path-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "root" / "sub");
    std::ofstream(base / "root" / "index.html") << "inside";
    std::ofstream(base / "root" / "sub" / "a.txt") << "inside";
    std::ofstream(base / "secret.txt") << kSecret;
    std::ofstream(base / "root" / "sub" / "secret.txt") << "inside";
    tree = static_tree::makeOsTree(base / "root");
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
};

void checkContained(const static_tree::FileTree& tree, std::string_view name) {
  const auto opened = tree.open(name);
  if (const auto* node = std::get_if<static_tree::Node>(&opened))
    fuzz::check(node->isDir || node->data != kSecret, "a name opens nothing outside the tree");
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // The raw bytes as a name, as a caller that skipped cleaning would pass them.
  checkContained(*fixture.tree, bytes);

  const auto target = http::parseTarget("GET", bytes);
  if (!target) return 0;
  const std::string clean = http::cleanPath(target->path);
  fuzz::check(clean.starts_with('/'), "a clean path is absolute");
  fuzz::check(clean.find("//") == std::string::npos, "a clean path has no empty element");
  const std::string wrapped = clean + "/";
  fuzz::check(wrapped.find("/./") == std::string::npos && wrapped.find("/../") == std::string::npos,
              "a clean path has no dot elements");
  fuzz::check(http::cleanPath(clean) == clean, "cleaning is idempotent");

  const std::string escaped = http::escapePath(clean);
  for (unsigned char c : escaped)
    fuzz::check(c > 0x20 && c < 0x7F && c != '?' && c != '#', "an escaped path is printable");
  fuzz::check(percentDecode(escaped) == clean, "an escaped path decodes to the path");

  // What the file server asks the tree for: the clean path without its leading slash.
  std::string_view name = clean;
  name.remove_prefix(1);
  if (name.ends_with('/')) name.remove_suffix(1);
  checkContained(*fixture.tree, name.empty() ? "." : name);
  return 0;
}
