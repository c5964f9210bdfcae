#include "platform/read_file.hpp"

#include <cstdio>

#ifdef _WIN32
#include "platform/windows_text.hpp"
#endif

namespace platform {

std::string readWholeFile(const std::string& path) {
  std::string content;
#ifdef _WIN32
  // fopen would read the name in the ANSI code page; the name is UTF-8.
  const std::wstring widePath = widen(path);
  std::FILE* file = widePath.empty() ? nullptr : ::_wfopen(widePath.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr) return content;
  // Size the buffer from the file where the system tells it, but read until EOF regardless:
  // the size may be unknown (a pipe) or stale.
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    std::rewind(file);
    if (size > 0) {
      content.resize(static_cast<size_t>(size));
      content.resize(std::fread(content.data(), 1, content.size(), file));
    }
  }
  char chunk[1 << 16];
  size_t n;
  while (!std::ferror(file) && (n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
  std::fclose(file);
  return content;
}

}  // namespace platform
