// Reading a whole file into memory of its own, and giving that memory back in parts.
#include "platform/read_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Bytes of every value, longer than one read chunk, so that a short or misplaced read shows.
std::string sampleBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class ReadWholeFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("read_file_test_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path dir_;
};

TEST_F(ReadWholeFile, RegularFilesWholeAndExact) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, std::size_t{200'001}}) {
    const std::string bytes = sampleBytes(size);
    EXPECT_EQ(platform::readWholeFile(write(std::to_string(size), bytes)).view(), bytes) << size;
  }
  EXPECT_EQ(platform::readWholeFile(write("empty", "")).view(), "");
}

TEST_F(ReadWholeFile, WhatCannotBeOpenedIsEmpty) {
  EXPECT_EQ(platform::readWholeFile((dir_ / "missing.xml").string()).view(), "");
  EXPECT_EQ(platform::readWholeFile(dir_.string()).view(), "");
}

TEST_F(ReadWholeFile, PipeIsReadToItsEnd) {
  // No size to go by: the content grows as it is read.
  const std::string path = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string bytes = sampleBytes(300'007);
  std::thread writer([&] { std::ofstream(path, std::ios::binary) << bytes; });
  // A pipe's bytes come once: there is nothing to look at again.
  int looks = 0;
  const platform::FileContent content =
      platform::readWholeFile(path, {.betweenLooks = [&](int) { ++looks; }});
  writer.join();
  EXPECT_EQ(content.view(), bytes);
  EXPECT_EQ(looks, 0);
}

// The file is changed between the two looks of a read, as another program would while it is
// read. The file's last change is made older than the read first (no settling asked for), so
// only what the second look sees sends the reader back.
TEST_F(ReadWholeFile, ChangedBetweenTheLooksIsReadAgainFromTheStart) {
  const std::string bytes = sampleBytes(300'000);
  std::string other = bytes;
  std::reverse(other.begin(), other.end());
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;  // nullptr: left alone
    std::string expected;
    int reads;
  };
  const std::vector<Case> cases = {
      {"unchanged", nullptr, bytes, 1},
      {"rewritten in place at the same size",
       [&](const std::string& path) {
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).write(other.data(), 1000);
       },
       other.substr(0, 1000) + bytes.substr(1000), 2},
      {"grown",
       [&](const std::string& path) { std::ofstream(path, std::ios::binary | std::ios::app) << "<x/>"; },
       bytes + "<x/>", 2},
      {"renamed over",
       [&](const std::string& path) {
         std::ofstream(path + ".new", std::ios::binary) << other;
         fs::rename(path + ".new", path);
       },
       other, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("f", bytes);
    // File times move a tick of a coarse clock at a time: this is many ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int reads = 0;
    const platform::FileContent content = platform::readWholeFile(
        path, {.firstPause = std::chrono::milliseconds(1), .settleTicks = 0, .betweenLooks = [&](int read) {
                 if (read == 0 && c.change) c.change(path);
                 ++reads;
               }});
    EXPECT_EQ(content.view(), c.expected);
    EXPECT_EQ(reads, c.reads);
  }
}

TEST_F(ReadWholeFile, NeverStillOrTooRecentKeepsTheLastRead) {
  const std::string path = write("f", "0");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  // Changed under every read: after the last read allowed, its bytes are what there is.
  int reads = 0;
  platform::FileContent content =
      platform::readWholeFile(path, {.reads = 3,
                                     .firstPause = std::chrono::milliseconds(1),
                                     .settleTicks = 0,
                                     .betweenLooks = [&](int read) {
                                       ++reads;
                                       std::ofstream(path, std::ios::binary | std::ios::app) << read + 1;
                                     }});
  EXPECT_EQ(content.view(), "012");
  EXPECT_EQ(reads, 3);
  // Unchanged, but its last change never old enough to trust: read as often, bytes as they are.
  reads = 0;
  content = platform::readWholeFile(path, {.reads = 3,
                                           .firstPause = std::chrono::milliseconds(1),
                                           .longestPause = std::chrono::milliseconds(1),
                                           .settleTicks = 1'000'000,
                                           .betweenLooks = [&](int) { ++reads; }});
  EXPECT_EQ(content.view(), "0123");
  EXPECT_EQ(reads, 3);
}

TEST_F(ReadWholeFile, BytesStayWhenTheFileChangesOrGoes) {
  // The content is the program's own: cutting, rewriting or removing the file changes nothing.
  const std::string bytes = sampleBytes(300'000);
  const std::string path = write("f", bytes);
  const platform::FileContent content = platform::readWholeFile(path);
  fs::resize_file(path, 0);
  EXPECT_EQ(content.view(), bytes);
  write("f", std::string(bytes.size(), 'x'));
  EXPECT_EQ(content.view(), bytes);
  fs::remove(path);
  EXPECT_EQ(content.view(), bytes);
}

TEST_F(ReadWholeFile, ReleasingBeforeAnOffsetKeepsTheBytesFromItsUnitOn) {
  const std::size_t unit = platform::FileContent::releaseUnit();
  const std::string bytes = sampleBytes(3 * unit + unit / 2);
  platform::FileContent content = platform::readWholeFile(write("f", bytes));
  const auto start = reinterpret_cast<std::uintptr_t>(content.view().data());
  // The first byte kept after a release before `offset`: units are counted from address 0.
  const auto kept = [&](std::size_t offset) -> std::size_t {
    const std::uintptr_t limit = (start + std::min(offset, bytes.size())) / unit * unit;
    return limit > start ? limit - start : 0;
  };
  for (const std::size_t offset : {std::size_t{10}, unit + 5, 2 * unit, 3 * unit - 1, std::size_t{1} << 40}) {
    content.releaseBefore(offset);
    EXPECT_EQ(content.view().substr(kept(offset)), std::string_view(bytes).substr(kept(offset))) << offset;
  }
  // What was before the last whole unit reads as zeros: nothing was kept of it.
  const std::size_t gone = kept(bytes.size());
  EXPECT_GE(gone, 2 * unit);
  EXPECT_EQ(content.view().substr(0, gone), std::string(gone, '\0'));
}

TEST_F(ReadWholeFile, MovedAndReleased) {
  const std::string bytes = sampleBytes(10'000);
  platform::FileContent first = platform::readWholeFile(write("f", bytes));
  platform::FileContent second = std::move(first);
  EXPECT_EQ(first.view(), "");
  EXPECT_EQ(second.view(), bytes);
  first = std::move(second);
  EXPECT_EQ(first.view(), bytes);
  first.release();
  EXPECT_EQ(first.view(), "");
}

}  // namespace
