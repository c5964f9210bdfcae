#include "platform/program_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#ifdef __linux__
#include <unistd.h>
#endif

namespace {

// Constant data of this program, as the compiled-in files are.
constexpr std::array<char, 70000> kConstant = [] {
  std::array<char, 70000> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i * 7 % 26);
  return bytes;
}();

TEST(ProgramImage, ConstantBytesAreFoundInTheProgramFileAndOtherMemoryIsNot) {
#ifndef __linux__
  GTEST_SKIP() << "bytes are sent from the program's file on Linux only";
#else
  const platform::ProgramImage image = platform::ProgramImage::open();
  // The whole array and a piece from its middle, each read back from the file where it is said
  // to be.
  for (const std::string_view bytes : {std::string_view(kConstant.data(), kConstant.size()),
                                       std::string_view(kConstant.data() + 12345, 40000)}) {
    const auto range = image.rangeOf(bytes);
    ASSERT_TRUE(range);
    std::string read(bytes.size(), '\0');
    ASSERT_EQ(pread(range->fd, read.data(), read.size(), static_cast<off_t>(range->offset)),
              static_cast<ssize_t>(read.size()));
    EXPECT_EQ(read, bytes);
  }
  const std::string heap(kConstant.data(), kConstant.size());
  EXPECT_FALSE(image.rangeOf(heap));
  std::array<char, 100> stack{};
  EXPECT_FALSE(image.rangeOf(std::string_view(stack.data(), stack.size())));
  EXPECT_FALSE(platform::ProgramImage().rangeOf(std::string_view(kConstant.data(), kConstant.size())));
#endif
}

}  // namespace
