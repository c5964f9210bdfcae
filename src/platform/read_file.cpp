// Reading a whole file into the program's own memory, on each host.
//
//   memory          allocate, reallocate, deallocate, readSome: per host (Windows, then POSIX)
//   looks           FileLook, openFile, look, hasBytes, sizeHintOf, pathStillNames, the file
//                   clock: per host
//   reading         readToEnd, from a size the system gave, which may be stale
//   FileContent     moving, release, releaseUnit and releaseBefore (pages given back in parts)
//   entry points    readWholeFile (read again until the file held still), openForReading
#include "platform/read_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "platform/windows_text.hpp"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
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

// What one look at an open file tells: enough to see that it changed. Times are nanoseconds on
// the file clock (fileClockNow), which stamps the file's changes.
struct FileLook {
  bool known = false;    // the system told; the rest is zero otherwise
  bool regular = false;  // a file on a disk: not a pipe, a device or a directory
  bool directory = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified = 0, changed = 0;
  bool operator==(const FileLook&) const = default;
};

#ifdef _WIN32
// fopen would read the name in the ANSI code page; the name is UTF-8. nullptr when it does not open.
File openFile(const std::string& path) {
  const std::wstring widePath = widen(path);
  return widePath.empty() ? nullptr : ::_wfopen(widePath.c_str(), L"rb");
}
void closeFile(File file) {
  std::fclose(file);
}

std::int64_t fromFileTime(FILETIME time) {
  return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime) * 100);
}

FileLook look(File file) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and consoles have no such information: they are read once.
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) return {};
  FileLook seen{.known = true};
  seen.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  seen.regular = !seen.directory;
  seen.device = info.dwVolumeSerialNumber;
  seen.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  seen.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  seen.modified = seen.changed = fromFileTime(info.ftLastWriteTime);
  return seen;
}

bool isOpen(File file) {
  return file != nullptr;
}

// Whether the file opened has bytes to read: a directory has none. Pipes and consoles, which
// have no look, are read once.
bool hasBytes(const FileLook& seen) {
  return !seen.directory;
}

// Room to read into first: the file's size, or where the stream's end lies when it has no look.
std::size_t sizeHintOf(File file, const FileLook& seen) {
  if (seen.regular) return static_cast<std::size_t>(seen.size);
  if (seen.known || std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long told = std::ftell(file);
  std::rewind(file);
  return told > 0 ? static_cast<std::size_t>(told) : 0;
}

// An open file cannot be renamed over or removed on Windows (fopen does not share deletion).
bool pathStillNames(const std::string&, const FileLook&) {
  return true;
}

std::int64_t fileClockNow() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return fromFileTime(now);
}
// The system clock's step, which stamps file times too (15.6 ms by default).
std::int64_t fileClockTick() {
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  if (!::GetSystemTimeAdjustment(&adjustment, &increment, &disabled) || increment == 0) return 15'625'000;
  return std::int64_t{increment} * 100;
}
#else
File openFile(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
void closeFile(File fd) {
  ::close(fd);
}

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

FileLook lookAt(const struct stat& status) {
  return FileLook{.known = true,
                  .regular = S_ISREG(status.st_mode),
                  .directory = S_ISDIR(status.st_mode),
                  .device = static_cast<std::uint64_t>(status.st_dev),
                  .inode = static_cast<std::uint64_t>(status.st_ino),
                  .size = static_cast<std::uint64_t>(status.st_size),
                  .modified = nanoseconds(status.st_mtim),
                  .changed = nanoseconds(status.st_ctim)};
}

FileLook look(File fd) {
  struct stat status {};
  return ::fstat(fd, &status) == 0 ? lookAt(status) : FileLook{};
}

bool isOpen(File fd) {
  return fd >= 0;
}

// Whether the file opened has bytes to read: a directory has none, and a file the system cannot
// look at is not read.
bool hasBytes(const FileLook& seen) {
  return seen.known && !seen.directory;
}

// Room to read into first: the file's size, where it has one.
std::size_t sizeHintOf(File, const FileLook& seen) {
  return seen.regular ? static_cast<std::size_t>(seen.size) : 0;
}

// Whether `path` still names the file seen in `seen`: a file renamed over the path is another one.
bool pathStillNames(const std::string& path, const FileLook& seen) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  const FileLook named = lookAt(status);
  return named.device == seen.device && named.inode == seen.inode;
}

// Linux stamps file times from its coarse clock, which moves a tick (a jiffy) at a time.
#ifdef CLOCK_REALTIME_COARSE
constexpr clockid_t kFileClock = CLOCK_REALTIME_COARSE;
#else
constexpr clockid_t kFileClock = CLOCK_REALTIME;
#endif
std::int64_t fileClockNow() {
  timespec now{};
  ::clock_gettime(kFileClock, &now);
  return nanoseconds(now);
}
std::int64_t fileClockTick() {
  timespec tick{};
  if (::clock_getres(kFileClock, &tick) != 0 || nanoseconds(tick) <= 0) return 4'000'000;
  return nanoseconds(tick);
}
#endif

// Reads `file` to its end into `content`, in memory first sized from `sizeHint` (what the system
// told of the file's size, 0 when unknown), which may be stale: the file may have grown or
// shrunk since. What a failed read leaves is what was read before; false when memory for the
// bytes ran out (what was read is kept then too).
bool readToEnd(File file, std::size_t sizeHint, char*& data, std::size_t& size, std::size_t& capacity) {
  // One byte more than the told size, so that the read that finds the end needs no more room.
  capacity = sizeHint > 0 ? sizeHint + 1 : kFirstCapacity;
  data = allocate(capacity);
  size = 0;
  if (data == nullptr) {
    capacity = 0;
    return false;
  }
  for (;;) {
    if (size == capacity) {
      char* grown = reallocate(data, capacity, 2 * capacity);
      if (grown == nullptr) return false;
      data = grown;
      capacity *= 2;
    }
    const std::size_t got = readSome(file, data + size, capacity - size);
    if (got == 0) return true;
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

FileContent readWholeFile(const std::string& path, const SteadyReadPolicy& policy) {
  // A file changed while it was read may give bytes of two versions, which can decode into a
  // plausible document of neither: so a read counts once the looks before and after it agree
  // and the last change was well before it began. A same-size rewrite shows only in the times,
  // and those move a tick of the file clock at a time.
  FileContent content;
  const std::int64_t tick = fileClockTick();
  const std::int64_t settle = policy.settleTicks * tick;
  std::chrono::milliseconds pause = policy.firstPause;
  for (int read = 0;; ++read) {
    const File file = openFile(path);
    if (!isOpen(file)) break;  // gone since the last read, which is kept
    const FileLook before = look(file);
    const std::int64_t began = fileClockNow();
    if (!hasBytes(before)) {
      // No longer a file since the last read: that read is kept.
      closeFile(file);
      if (read == 0) content.release();
      break;
    }
    content.release();
    const bool roomRanOut =
        !readToEnd(file, sizeHintOf(file, before), content.data_, content.size_, content.capacity_);
    if (roomRanOut) {
      closeFile(file);
      content.release();
      throw std::bad_alloc();
    }
    if (!before.regular) {  // a pipe or a device: its bytes come once
      closeFile(file);
      break;
    }
    if (policy.betweenLooks) policy.betweenLooks(read);
    const FileLook after = look(file);
    closeFile(file);
    const bool held = after == before && pathStillNames(path, before);
    const std::int64_t lastChange = std::max(after.modified, after.changed);
    // A change stamped far after now says the clock was set back: the times then tell nothing.
    const bool settled = lastChange + settle < began || lastChange > began + 1'000'000'000;
    if ((held && settled) || read + 1 >= policy.reads) break;
    // Then at least until the last change seen is old enough for the next read to be trusted:
    // the clock shows it once it has moved on a tick past.
    const auto untilSettled = std::chrono::nanoseconds(lastChange + settle + tick - fileClockNow());
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
        std::max<std::chrono::nanoseconds>(pause, untilSettled), policy.longestPause));
    pause = std::min(2 * pause, policy.longestPause);
  }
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
