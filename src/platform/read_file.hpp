#pragma once
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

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
  friend FileContent readWholeFile(const std::string& path);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the memory at data_
  std::size_t released_ = 0;  // the bytes before this have been given back
};

// The whole content of the file at `path` (UTF-8 on every host), as bytes. A file that cannot be
// opened yields nothing, and a read that fails part-way yields what was read before: callers see
// no error.
FileContent readWholeFile(const std::string& path);

// Opens the file at `path` to read its bytes, by the host's own form of the name (so any name
// opens on Windows too); nullptr when it cannot be opened, with `error` saying why.
std::FILE* openForReading(const std::filesystem::path& path, std::error_code& error);

}  // namespace platform
