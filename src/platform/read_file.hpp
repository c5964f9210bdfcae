#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The bytes of a whole file, held for as long as this lives (or until release()).
class FileContent {
 public:
  FileContent() = default;
  FileContent(FileContent&& other) noexcept;
  FileContent& operator=(FileContent&& other) noexcept;
  ~FileContent() { release(); }

  std::string_view view() const { return {data_, size_}; }

  // Hands the bytes back to the system now; the content is empty afterwards.
  void release();

  // Gives back the memory of a mapped file's pages; the bytes stay as they are, read again from
  // the file when touched. Read content has no such pages and stays.
  void releaseResidentPages() const;

 private:
  friend FileContent readWholeFile(const std::string& path);

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;             // data_ is a mapping of the file
  std::unique_ptr<char[]> buffer_;  // otherwise what was read, at data_
};

// The whole content of the file at `path` (UTF-8 on every host), as bytes. A file that cannot be
// opened yields nothing, and a read that fails part-way yields what was read before: callers see
// no error.
FileContent readWholeFile(const std::string& path);

}  // namespace platform
