#pragma once
// The program's own read-only image (its code and constant data, the compiled-in files among
// them) as ranges of its executable file, so that such bytes can be sent straight from the file:
// the system then hands the socket the file's pages instead of copying the bytes.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct FileRange {
  int fd = -1;
  std::uint64_t offset = 0;
};

// Opens the program's file and maps its read-only segments, once, checking that the file's bytes
// are those in memory (they are not when the program was started through the dynamic loader).
// Does nothing where the system offers no such file.
void openProgramImage();

// Where `bytes` lie in the program's file, when all of them are part of its read-only image and
// openProgramImage() succeeded; nullopt otherwise.
std::optional<FileRange> programFileRangeOf(std::string_view bytes);

}  // namespace platform
