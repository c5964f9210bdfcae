#include "platform/read_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include "platform/windows_text.hpp"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Reads `file` to its end into a buffer first sized from the size the system tells, if any: the
// size may be unknown (a pipe) or stale. The buffer is not cleared before it is read into.
std::unique_ptr<char[]> readStream(std::FILE* file, std::size_t& size) {
  std::size_t capacity = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long told = std::ftell(file);
    std::rewind(file);
    if (told > 0) capacity = static_cast<std::size_t>(told);
  }
  std::unique_ptr<char[]> buffer(new char[capacity]);
  size = capacity == 0 ? 0 : std::fread(buffer.get(), 1, capacity, file);
  if (size < capacity) return buffer;  // the end, or a failed read
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    if (size + n > capacity) {
      capacity = std::max(2 * capacity, size + n);
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size > 0) std::memcpy(grown.get(), buffer.get(), size);
      buffer = std::move(grown);
    }
    std::memcpy(buffer.get() + size, chunk, n);
    size += n;
  }
  return buffer;
}

#ifndef _WIN32
// Maps the regular file open as `fd` whole, its pages filled at once: reading it into memory of
// our own would cost a copy of every byte and a fault for every page. Returns null for what
// cannot be mapped (a pipe, an empty file).
const char* mapRegularFile(int fd, const struct stat& status, std::size_t& size) {
  if (!S_ISREG(status.st_mode) || status.st_size <= 0) return nullptr;
  int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
  flags |= MAP_POPULATE;
#endif
  void* mapping = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, flags, fd, 0);
  if (mapping == MAP_FAILED) return nullptr;
  size = static_cast<std::size_t>(status.st_size);
  return static_cast<const char*>(mapping);
}
#endif

}  // namespace

FileContent::FileContent(FileContent&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      buffer_(std::move(other.buffer_)) {}

FileContent& FileContent::operator=(FileContent&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

void FileContent::release() {
#ifndef _WIN32
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
#endif
  buffer_.reset();
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

void FileContent::releaseResidentPages() const {
#ifndef _WIN32
  if (mapped_) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
#endif
}

FileContent readWholeFile(const std::string& path) {
  FileContent content;
#ifdef _WIN32
  // fopen would read the name in the ANSI code page; the name is UTF-8.
  const std::wstring widePath = widen(path);
  std::FILE* file = widePath.empty() ? nullptr : ::_wfopen(widePath.c_str(), L"rb");
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  struct stat status {};
  // A directory opens but has no bytes to give.
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    ::close(fd);
    return content;
  }
  // A file cut shorter by another program while mapped would fault on access; a descriptor is
  // not rewritten under a starting program, and mapping spares the copy.
  if (const char* mapping = mapRegularFile(fd, status, content.size_)) {
    ::close(fd);
    content.data_ = mapping;
    content.mapped_ = true;
    return content;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
#endif
  if (file == nullptr) return content;
  content.buffer_ = readStream(file, content.size_);
  content.data_ = content.buffer_.get();
  std::fclose(file);
  return content;
}

}  // namespace platform
