#pragma once
// The program's own read-only image (its code and constant data, the compiled-in files among
// them) as ranges of its executable file, so that such bytes can be sent straight from the file:
// the system then hands the socket the file's pages instead of copying the bytes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_range.hpp"

namespace platform {

// A loaded segment that the program can read but not write: its bytes in memory are those of the
// file.
struct ImageSegment {
  std::uintptr_t begin = 0, end = 0;
  std::uint64_t fileOffset = 0;
};

class ProgramImage {
 public:
  // Opens the program's file and maps its read-only segments, checking that the file's bytes are
  // those in memory (they are not when the program was started through the dynamic loader). Where
  // the system offers no such file, or the check fails, the image finds no bytes.
  static ProgramImage open();

  ProgramImage() = default;  // finds no bytes
  ProgramImage(ProgramImage&& other) noexcept;
  ProgramImage& operator=(ProgramImage&& other) noexcept;
  ~ProgramImage();

  // Where `bytes` lie in the program's file, when all of them are part of its read-only image;
  // nullopt otherwise. The range is valid while the image is.
  std::optional<FileRange> rangeOf(std::string_view bytes) const;

 private:
  int fd_ = -1;
  std::vector<ImageSegment> segments_;
};

}  // namespace platform
