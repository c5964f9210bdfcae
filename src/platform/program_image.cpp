/*
 * Maps the program's read-only loaded segments back to offsets in its executable file. open
 * collects the segments and checks each one against /proc/self/exe before it keeps the descriptor.
 * rangeOf then turns bytes lying inside one segment into a file offset. The descriptor is closed
 * by the destructor.
 */
#include "platform/program_image.hpp"

#include <algorithm>
#include <utility>

#ifdef __linux__
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#endif

namespace platform {

ProgramImage::ProgramImage(ProgramImage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), segments_(std::move(other.segments_)) {}

ProgramImage& ProgramImage::operator=(ProgramImage&& other) noexcept {
  // Swapping leaves this object's former descriptor in `other`, whose destructor closes it.
  std::swap(fd_, other.fd_);
  std::swap(segments_, other.segments_);
  return *this;
}

std::optional<FileRange> ProgramImage::rangeOf(std::string_view bytes) const {
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  // A range counts only when it lies wholly inside one segment. For a segment spanning 0x1000 to
  // 0x2000, 16 bytes at 0x1ff8 fail, since only 8 remain.
  for (const ImageSegment& segment : segments_)
    if (begin >= segment.begin && begin <= segment.end && bytes.size() <= segment.end - begin)
      return FileRange{fd_, segment.fileOffset + (begin - segment.begin)};
  return std::nullopt;
}

#ifdef __linux__

namespace {

int collectSegments(dl_phdr_info* info, std::size_t, void* data) {
  auto& segments = *static_cast<std::vector<ImageSegment>*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    // Writable segments are skipped, since their memory may no longer match the file.
    if (header.p_type != PT_LOAD || (header.p_flags & PF_W) != 0 || (header.p_flags & PF_R) == 0) continue;
    const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
    // The end comes from p_filesz, so memory that has no bytes in the file is never mapped.
    segments.push_back(ImageSegment{begin, begin + header.p_filesz, header.p_offset});
  }
  return 1;  // the program comes first; the libraries are not its file
}

// The file's bytes where a segment starts must be those in memory, or the file is not the image.
bool fileMatchesMemory(int fd, const ImageSegment& segment) {
  char head[64];
  // At most 64 bytes at each segment's start are compared; a shorter segment is compared whole.
  const std::size_t size = std::min<std::size_t>(sizeof head, segment.end - segment.begin);
  return pread(fd, head, size, static_cast<off_t>(segment.fileOffset)) == static_cast<ssize_t>(size) &&
         std::memcmp(head, reinterpret_cast<const void*>(segment.begin), size) == 0;
}

}  // namespace

ProgramImage ProgramImage::open() {
  ProgramImage image;
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return image;
  std::vector<ImageSegment> segments;
  dl_iterate_phdr(collectSegments, &segments);
  for (const ImageSegment& segment : segments)
    if (!fileMatchesMemory(fd, segment)) {
      ::close(fd);
      return image;
    }
  image.fd_ = fd;
  image.segments_ = std::move(segments);
  return image;
}

ProgramImage::~ProgramImage() {
  if (fd_ >= 0) ::close(fd_);
}

#else

ProgramImage ProgramImage::open() {
  return ProgramImage();
}

ProgramImage::~ProgramImage() = default;

#endif

}  // namespace platform
