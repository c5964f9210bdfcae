#pragma once
// Where bytes the program holds in memory also lie in an open file.
#include <cstdint>

namespace platform {

struct FileRange {
  int fd = -1;
  std::uint64_t offset = 0;  // where the bytes start in the file
};

}  // namespace platform
