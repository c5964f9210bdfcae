#pragma once
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

struct SteadyReadPolicy;

// The bytes of a whole file, read into memory of its own and held for as long as this lives
// (or until release()). Nothing changes them afterwards, whatever happens to the file.
class FileContent {
 public:
  FileContent() = default;
  FileContent(FileContent&& other) noexcept;
  FileContent& operator=(FileContent&& other) noexcept;
  ~FileContent() { release(); }

  std::string_view view() const { return {data_, size_}; }

  // Hands the bytes back to the system now; the content is empty afterwards.
  void release();

  // Gives back the memory of the bytes before `offset`, which their reader is done with: a
  // large file need not be held whole while what is made from it grows. Those bytes must not be
  // read afterwards (they read as zeros). Where memory cannot be given back in parts, nothing
  // happens.
  void releaseBefore(std::size_t offset);

  // What releaseBefore gives back at a time, in whole units counted from address 0: the system's
  // large page where it has them, else its page.
  static std::size_t releaseUnit();

 private:
  friend FileContent readWholeFile(const std::string& path, const SteadyReadPolicy& policy);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the memory at data_
  std::size_t released_ = 0;  // the bytes before this have been given back
};

// How readWholeFile makes sure that a file held still while it was read.
struct SteadyReadPolicy {
  // Reads at most, the first included; the last is kept whether or not the file held still.
  int reads = 8;
  // The pause before the second read, doubling before each further one up to `longestPause`.
  std::chrono::milliseconds firstPause{10};
  std::chrono::milliseconds longestPause{250};
  // A read is trusted only once the file's last change lies this many ticks of the file clock
  // before the read began: a write in the same tick as the first look, or one still copying its
  // bytes, shows in no time.
  int settleTicks = 4;
  // Called between the two looks of each read (after its bytes, before the second look), with
  // the read's number from 0: the seam through which tests change the file at that moment.
  std::function<void(int read)> betweenLooks;
};

// The whole content of the file at `path` (UTF-8 on every host), as bytes. A regular file is
// read again from the start while it changes under the read (see SteadyReadPolicy): its size,
// times or identity differ between the looks before and after, or the path names another file;
// pipes and devices are read once. A file that cannot be opened yields nothing, and a read that
// fails part-way yields what was read before: callers see no error. Only memory for the bytes
// running out is told, by std::bad_alloc, as any allocation tells it.
FileContent readWholeFile(const std::string& path, const SteadyReadPolicy& policy = {});

// Opens the file at `path` to read its bytes, by the host's own form of the name (so any name
// opens on Windows too); nullptr when it cannot be opened, with `error` saying why.
std::FILE* openForReading(const std::filesystem::path& path, std::error_code& error);

}  // namespace platform
