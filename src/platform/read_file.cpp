// Reading a whole file into the program's own memory, on each host.
//
//   memory          allocate, reallocate, deallocate, readSome: per host (Windows, then POSIX)
//   reading         readToEnd, from a size the system gave, which may be stale
//   FileContent     moving, release, releaseUnit and releaseBefore (pages given back in parts)
//   entry points    readWholeFile, openForReading: a name in the host's own form
#include "platform/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include "platform/windows_text.hpp"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace platform {

namespace {

// Room for what a file of unknown size (a pipe) holds at first; it doubles as needed.
constexpr std::size_t kFirstCapacity = 64 * 1024;

// The file's bytes are read, never mapped: a mapped file that another program shortens kills the
// reader with a signal, and pages given back would be read again from a file that may have
// changed since its bytes were checked. On Linux the memory is mapped anonymously, so that its
// pages can be given back in parts (releaseBefore) and growing it moves no bytes; on Windows it
// comes from the heap and stays whole.
#ifdef _WIN32
using File = std::FILE*;

char* allocate(std::size_t size) {
  return static_cast<char*>(std::malloc(size));
}
char* reallocate(char* data, std::size_t, std::size_t size) {
  return static_cast<char*>(std::realloc(data, size));
}
void deallocate(char* data, std::size_t) {
  std::free(data);
}

// What is read next, up to `size` bytes; 0 at the end or when reading fails.
std::size_t readSome(File file, char* into, std::size_t size) {
  return std::fread(into, 1, size, file);
}
#else
using File = int;

char* allocate(std::size_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Large pages where the system allows them: a large file then costs far fewer page faults to
  // read into, and fewer translation misses to decode.
  ::madvise(data, size, MADV_HUGEPAGE);
#endif
  return static_cast<char*>(data);
}
char* reallocate(char* data, std::size_t oldSize, std::size_t size) {
  void* moved = ::mremap(data, oldSize, size, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : static_cast<char*>(moved);
}
void deallocate(char* data, std::size_t size) {
  ::munmap(data, size);
}

std::size_t readSome(File fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}
#endif

// Reads `file` to its end into `content`, in memory first sized from `sizeHint` (what the system
// told of the file's size, 0 when unknown), which may be stale: the file may have grown or
// shrunk since. What a failed read or a failed allocation leaves is what was read before.
void readToEnd(File file, std::size_t sizeHint, char*& data, std::size_t& size, std::size_t& capacity) {
  // One byte more than the told size, so that the read that finds the end needs no more room.
  capacity = sizeHint > 0 ? sizeHint + 1 : kFirstCapacity;
  data = allocate(capacity);
  if (data == nullptr) capacity = 0;
  size = 0;
  while (data != nullptr) {
    if (size == capacity) {
      char* grown = reallocate(data, capacity, 2 * capacity);
      if (grown == nullptr) break;
      data = grown;
      capacity *= 2;
    }
    const std::size_t got = readSome(file, data + size, capacity - size);
    if (got == 0) break;
    size += got;
  }
}

}  // namespace

FileContent::FileContent(FileContent&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      released_(std::exchange(other.released_, 0)) {}

FileContent& FileContent::operator=(FileContent&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    released_ = std::exchange(other.released_, 0);
  }
  return *this;
}

void FileContent::release() {
  if (data_ != nullptr) deallocate(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  released_ = 0;
}

std::size_t FileContent::releaseUnit() {
#ifndef _WIN32
  // A large page given back in part is only split, and its memory stays taken until the system
  // runs short: so the bytes go back in whole large pages where the memory may have them.
  static const std::size_t unit = [] {
    std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#ifdef MADV_HUGEPAGE
    if (std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", "r")) {
      unsigned long large = 0;
      if (std::fscanf(f, "%lu", &large) == 1 && large > size && large % size == 0) size = large;
      std::fclose(f);
    }
#endif
    return size;
  }();
  return unit;
#else
  return 1;
#endif
}

void FileContent::releaseBefore(std::size_t offset) {
#ifndef _WIN32
  // Whole units only, counted from their addresses: the unit that holds `offset` is still read.
  const std::size_t unit = releaseUnit();
  const auto start = reinterpret_cast<std::uintptr_t>(data_);
  const std::uintptr_t limit = (start + std::min(offset, size_)) / unit * unit;
  if (limit <= start + released_) return;
  const std::size_t end = limit - start;
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
#else
  (void)offset;
#endif
}

FileContent readWholeFile(const std::string& path) {
  FileContent content;
  std::size_t sizeHint = 0;
#ifdef _WIN32
  // fopen would read the name in the ANSI code page; the name is UTF-8.
  const std::wstring widePath = widen(path);
  std::FILE* file = widePath.empty() ? nullptr : ::_wfopen(widePath.c_str(), L"rb");
  if (file == nullptr) return content;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long told = std::ftell(file);
    std::rewind(file);
    if (told > 0) sizeHint = static_cast<std::size_t>(told);
  }
  readToEnd(file, sizeHint, content.data_, content.size_, content.capacity_);
  std::fclose(file);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat status {};
  // A directory opens but has no bytes to give.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return content;
  }
  if (S_ISREG(status.st_mode) && status.st_size > 0) sizeHint = static_cast<std::size_t>(status.st_size);
  readToEnd(fd, sizeHint, content.data_, content.size_, content.capacity_);
  ::close(fd);
#endif
  // Nothing read: no memory held for it.
  if (content.size_ == 0) content.release();
  return content;
}

std::FILE* openForReading(const std::filesystem::path& path, std::error_code& error) {
#ifdef _WIN32
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  error = file == nullptr ? std::error_code(errno, std::generic_category()) : std::error_code();
  return file;
}

}  // namespace platform
