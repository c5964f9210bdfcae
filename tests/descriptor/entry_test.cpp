// The real program on descriptors that fail to load: one failure line on standard output, exit
// status 0. None of these runs gets far enough to open a port.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every failure line the program prints starts with this text, then the decoder's message and a
// line feed; the tests compare the whole standard output against it.
const std::string kPrefix = "descriptor::decode(content, application) error ";

// Status stays -1 unless the process exited normally, so a run ended by a signal fails every
// status check.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Reads the file as raw bytes; a file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// A path as one shell word.
std::string word(const fs::path& path) {
  // Single quotes keep spaces and other shell characters in the temporary path literal.
  return std::string("'").append(path.string()).append("'");
}

class Entry : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, named after the test, so captured output and written
    // descriptors never mix between tests.
    dir_ =
        fs::path(::testing::TempDir()) /
        ("descriptor_entry_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // `arguments` is put on a shell command line as it is.
  Outcome run(const std::string& arguments) {
    const fs::path out = dir_ / "stdout";
    const fs::path err = dir_ / "stderr";
    // Standard input comes from /dev/null so the program can never wait on a terminal; both output
    // streams land in files inside the test directory, which TearDown removes.
    std::string command = word(APIDOC_SERVER_BINARY);
    command.append(" ")
        .append(arguments)
        .append(" </dev/null >")
        .append(word(out))
        .append(" 2>")
        .append(word(err));
    const int raw = std::system(command.c_str());
    Outcome result;
    // std::system returns a wait status, not the exit code, so the code is taken out only for a
    // normal exit.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readAll(out);
    result.err = readAll(err);
    return result;
  }

  fs::path dir_;
};

// A missing file, an empty directory and a directory with entries all yield the same EOF failure
// as empty content.
TEST_F(Entry, WhatCannotBeReadReadsAsEmpty) {
  fs::create_directories(dir_ / "empty-dir");
  fs::create_directories(dir_ / "full-dir" / "inside");
  for (const char* name : {"no-such.xml", "empty-dir", "full-dir"}) {
    const Outcome r = run(word(dir_ / name));
    EXPECT_EQ(r.out, kPrefix + "EOF\n") << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.status, 0) << name;
  }
}

TEST_F(Entry, EmptyFile) {
  const Outcome r = run(word(write("empty.xml", "")));
  EXPECT_EQ(r.out, kPrefix + "EOF\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Entry, WrongRootAndFurtherArgumentsIgnored) {
  const std::string path = word(write("config.xml", "<config><application/></config>"));
  const std::string expected = kPrefix + "expected element type <application> but have <config>\n";
  for (const std::string& extra :
       {std::string(), std::string(" more arguments"), std::string(" ").append(word(dir_ / "no-such.xml"))}) {
    const Outcome r = run(path + extra);
    EXPECT_EQ(r.out, expected) << extra;
    EXPECT_EQ(r.err, "") << extra;
    EXPECT_EQ(r.status, 0) << extra;
  }
}

TEST_F(Entry, MalformedDescriptorNamesTheLine) {
  const Outcome r = run(word(write("bad.xml", "<application>\r\n  <controllers>\r\n</application>")));
  EXPECT_EQ(r.out, kPrefix + "XML syntax error on line 3: element <controllers> closed by </application>\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Entry, NoArgumentIsAUsageError) {
  const Outcome r = run("");
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 2);
}

}  // namespace
