#include "platform/program_image.hpp"

#include <algorithm>
#include <vector>

#ifdef __linux__
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#endif

namespace platform {

#ifdef __linux__
namespace {

// A loaded segment that the program can read but not write: its bytes in memory are those of the
// file.
struct Segment {
  std::uintptr_t begin = 0, end = 0;
  std::uint64_t fileOffset = 0;
};

struct Image {
  int fd = -1;
  std::vector<Segment> segments;
};

Image image;

int collectSegments(dl_phdr_info* info, std::size_t, void* data) {
  auto& segments = *static_cast<std::vector<Segment>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0 || (header.p_flags & PF_R) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    segments.push_back(Segment{begin, begin + header.p_filesz, header.p_offset});
  }
  return 1;  // the program comes first; the libraries are not its file
}

// The file's bytes where a segment starts must be those in memory, or the file is not the image.
bool fileMatchesMemory(int fd, const Segment& segment) {
  char head[64];
  const std::size_t size = std::min<std::size_t>(sizeof head, segment.end - segment.begin);
  return pread(fd, head, size, static_cast<off_t>(segment.fileOffset)) == static_cast<ssize_t>(size) &&
         std::memcmp(head, reinterpret_cast<const void*>(segment.begin), size) == 0;
}

}  // namespace

void openProgramImage() {
  static std::once_flag once;
  std::call_once(once, [] {
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<Segment> segments;
    dl_iterate_phdr(collectSegments, &segments);
    for (const Segment& segment : segments)
      if (!fileMatchesMemory(fd, segment)) {
        close(fd);
        return;
      }
    image.fd = fd;
    image.segments = std::move(segments);
  });
}

std::optional<FileRange> programFileRangeOf(std::string_view bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  for (const Segment& segment : image.segments)
    if (begin >= segment.begin && begin <= segment.end && bytes.size() <= segment.end - begin)
      return FileRange{image.fd, segment.fileOffset + (begin - segment.begin)};
  return std::nullopt;
}

#else

void openProgramImage() {}

std::optional<FileRange> programFileRangeOf(std::string_view) {
  return std::nullopt;
}

#endif

}  // namespace platform
