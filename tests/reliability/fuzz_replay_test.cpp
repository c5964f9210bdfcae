// Feeds every committed seed and every fuzz finding of one target to that target's entry
// function; its own checks abort on a fault.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::string readBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned replay(const std::filesystem::path& dir) {
  unsigned count = 0;
  if (!std::filesystem::exists(dir)) return 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = readBytes(entry.path());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
  }
  return count;
}

// Named after the target, so that each replay is its own test in the listing.
TEST(FuzzReplay, FUZZ_TARGET) {
  const std::filesystem::path fuzz = std::filesystem::path(APIDOC_SOURCE_DIR) / "fuzz";
  EXPECT_GT(replay(fuzz / "corpus" / FUZZ_TARGET_NAME), 0u) << "no seeds for " FUZZ_TARGET_NAME;
  replay(fuzz / "regressions" / FUZZ_TARGET_NAME);
}

}  // namespace
