// The Windows branches of the platform layer: UTF-8 names reach the wide file API, files are
// read as bytes, and content types come from the registry.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "file_server/mime.hpp"
#include "platform/content_type_registry.hpp"
#include "platform/read_file.hpp"
#include "static_tree/os_tree.hpp"

namespace {

namespace fs = std::filesystem;

// Names outside every ANSI code page: Cyrillic, CJK and a character beyond the BMP.
const std::string kName = "\xD0\xB4\xD0\xB5\xD1\x81\xD0\xBA-\xE6\x8F\x8F\xE8\xBF\xB0-\xF0\x9F\x93\x84.xml";
// Bytes that text-mode reading would change: CR LF pairs, a lone CR, and Ctrl-Z (end of file).
const std::string kContent = std::string("<a>\r\nline\rtwo\n\x1A", 14) + std::string("after\0end", 9);

fs::path u8path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class WindowsFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           (std::string("platform_test_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / u8path("\xC3\xBC"
                                         "ber"));
    std::ofstream(dir_ / u8path(kName), std::ios::binary) << kContent;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(WindowsFiles, ReadWholeFileTakesUtf8NamesAndReadsBytes) {
  EXPECT_EQ(platform::readWholeFile(utf8(dir_ / u8path(kName))).view(), kContent);
  EXPECT_EQ(platform::readWholeFile(utf8(dir_ / "missing.xml")).view(), "");
  // Malformed UTF-8 names no file.
  EXPECT_EQ(platform::readWholeFile(utf8(dir_) + "/\xFF.xml").view(), "");
}

TEST_F(WindowsFiles, FileChangedWhileReadIsReadAgain) {
  // Grown between the looks before and after the read: the bytes kept are the grown file's.
  const std::string path = utf8(dir_ / u8path(kName));
  int reads = 0;
  const platform::FileContent content = platform::readWholeFile(
      path, {.firstPause = std::chrono::milliseconds(1), .settleTicks = 0, .betweenLooks = [&](int read) {
               if (read == 0) std::ofstream(dir_ / u8path(kName), std::ios::binary | std::ios::app) << "<b/>";
               ++reads;
             }});
  EXPECT_EQ(content.view(), kContent + "<b/>");
  EXPECT_GE(reads, 2);
}

TEST_F(WindowsFiles, TreeOnDiskOpensAndListsUtf8Names) {
  const auto tree = static_tree::makeOsTree(dir_);
  auto opened = tree->open(kName);
  ASSERT_TRUE(std::holds_alternative<static_tree::Node>(opened));
  EXPECT_EQ(std::get<static_tree::Node>(opened).data, kContent);

  auto listed = tree->readDir(".");
  ASSERT_TRUE((std::holds_alternative<std::vector<static_tree::DirEntry>>(listed)));
  const auto& entries = std::get<std::vector<static_tree::DirEntry>>(listed);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name,
            "\xC3\xBC"
            "ber");
  EXPECT_TRUE(entries[0].isDir);
  EXPECT_EQ(entries[1].name, kName);
  EXPECT_FALSE(entries[1].isDir);

  // Windows reads these as separators, drives or streams: never looked up.
  for (const char* name : {"..\\secret", "C:\\Windows\\win.ini", "c:win.ini", "file.xml:stream"}) {
    auto refused = tree->open(name);
    ASSERT_TRUE(std::holds_alternative<static_tree::TreeError>(refused)) << name;
    EXPECT_EQ(std::get<static_tree::TreeError>(refused), static_tree::TreeError::Other) << name;
  }
}

// Sets "Content Type" of an extension's key among the file classes, and puts back afterwards
// what was there before.
class Registry : public testing::Test {
 protected:
  static bool write(const wchar_t* ext, const std::wstring& type) {
    const auto bytes = static_cast<DWORD>((type.size() + 1) * sizeof(wchar_t));
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, ext, L"Content Type", REG_SZ, type.c_str(), bytes) ==
           ERROR_SUCCESS;
  }

  bool set(const wchar_t* ext, const wchar_t* type) {
    Saved saved{ext, false, std::nullopt};
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, ext, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      saved.keyExisted = true;
      RegCloseKey(key);
      wchar_t value[512];
      DWORD bytes = sizeof value;
      if (RegGetValueW(HKEY_CLASSES_ROOT, ext, L"Content Type", RRF_RT_REG_SZ, nullptr, value, &bytes) ==
          ERROR_SUCCESS)
        saved.value = value;
    }
    saved_.push_back(saved);
    return write(ext, type);
  }

  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (!it->keyExisted)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, it->ext);
      else if (it->value)
        write(it->ext, *it->value);
      else
        RegDeleteKeyValueW(HKEY_CLASSES_ROOT, it->ext, L"Content Type");
    }
  }

 private:
  struct Saved {
    const wchar_t* ext;
    bool keyExisted;
    std::optional<std::wstring> value;
  };
  std::vector<Saved> saved_;
};

TEST_F(Registry, RegisteredTypesComeFirstExceptPlainTextScripts) {
  if (!set(L".apidoc-test", L" text/x-apidoc ") || !set(L".apidoc-js", L"application/x-test") ||
      !set(L".mjs", L"text/plain; charset=utf-8") || !set(L".apidoc-empty", L""))
    GTEST_SKIP() << "this account may not write the file classes";

  EXPECT_EQ(platform::registeredContentType(".apidoc-test"), "text/x-apidoc");
  EXPECT_EQ(platform::registeredContentType(".APIDOC-TEST"), "text/x-apidoc");  // keys ignore case
  EXPECT_EQ(platform::registeredContentType(".apidoc-empty"), std::nullopt);
  EXPECT_EQ(platform::registeredContentType(".apidoc-none"), std::nullopt);
  EXPECT_EQ(platform::registeredContentType(".mjs"), std::nullopt);
  EXPECT_EQ(platform::registeredContentType(""), std::nullopt);

  // Through the lookup the file server uses: the registry, then the built-in table.
  EXPECT_EQ(file_server::typeByExtension(".apidoc-test"), "text/x-apidoc; charset=utf-8");
  EXPECT_EQ(file_server::typeByExtension(".apidoc-js"), "application/x-test");
  EXPECT_EQ(file_server::typeByExtension(".mjs"), "text/javascript; charset=utf-8");
}

}  // namespace
