// The compiled-in files are exactly the vendored ones listed in static.sha256, byte for byte; the
// license texts the manifest also lists stay as fetched.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "static_tree/embedded_files.hpp"

namespace {

// SHA-256 (FIPS 180-4), as lower-case hex: small enough to keep here rather than add a library.
std::string sha256Hex(std::string_view data) {
  // These are the 64 round constants and the 8 initial hash words that the standard fixes. h is
  // updated block by block and is the digest at the end.
  static constexpr std::array<std::uint32_t, 64> k = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // rotr is only called with n from 2 to 25, so neither shift reaches 32 bits.
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

  std::string message(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Padding adds one 0x80 byte, then zeros until the size is 56 mod 64, then the bit count as 8
  // big-endian bytes, filling whole 64-byte blocks. For "abc" (3 bytes): 0x80 goes at index 3,
  // zeros follow up to index 56, and 24 sits in the last byte, giving one 64-byte block.
  message.push_back(static_cast<char>(0x80));
  while (message.size() % 64 != 56) message.push_back('\0');
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<char>(bits >> (8 * i)));

  for (std::size_t block = 0; block < message.size(); block += 64) {
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i) {
      for (int j = 0; j < 4; ++j) {
        // Each of the first 16 words is 4 message bytes read big-endian. The cast to unsigned char
        // keeps bytes of 0x80 and above from sign-extending into the word.
        w[i] = (w[i] << 8) | static_cast<unsigned char>(message[block + 4 * i + j]);
      }
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // Expands the schedule to 64 words. uint32_t addition wraps modulo 2^32, as the algorithm
      // needs.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on copies of the state; the last one is named hh because h already names the
    // state array.
    auto [a, b, c, d, e, f, g, hh] = h;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, hh};
    // Adds the compressed block into the running state, word by word.
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::string hex;
  char digits[9];
  for (std::uint32_t word : h) {
    // Writes each word as exactly 8 lower-case hex digits with leading zeros. digits has room for
    // the 8 digits and the terminator, and 8 words give 64 characters.
    std::snprintf(digits, sizeof digits, "%08x", word);
    hex += digits;
  }
  return hex;
}

// path -> checksum, from the `sha256sum` lines "<hex>  <path>".
std::map<std::string, std::string> readManifest() {
  // APIDOC_SOURCE_DIR is joined to the file name as adjacent string literals. A missing file
  // yields an empty manifest, which the count check in the test below then catches.
  std::ifstream in(APIDOC_SOURCE_DIR "/static.sha256");
  std::map<std::string, std::string> manifest;
  std::string line;
  while (std::getline(in, line)) {
    // A sha256sum line is 64 hex characters, two spaces, then the path starting at index 66.
    // Shorter or otherwise shaped lines fail the test but reading continues. A repeated path keeps
    // its last sum.
    if (line.size() > 66 && line.compare(64, 2, "  ") == 0) {
      manifest[line.substr(66)] = line.substr(0, 64);
    } else {
      ADD_FAILURE() << "malformed manifest line: " << line;
    }
  }
  return manifest;
}

TEST(Sha256, MatchesPublishedVectors) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This 56-byte input pads to 128 bytes (57 with the 0x80, zeros to 120, then 8 length bytes), so
  // it exercises the two-block path.
  EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// The served tree is what lies under static/; the manifest also covers texts kept beside it.
bool isServed(const std::string& path) {
  return path.starts_with("static/");
}

std::string readSourceFile(const std::string& path) {
  // Reads in binary so the bytes are hashed as stored. A missing file reads as empty and fails its
  // checksum.
  std::ifstream in(APIDOC_SOURCE_DIR "/" + path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Manifest, EveryCompiledInFileMatchesItsChecksumAndNoneIsMissingOrExtra) {
  const auto manifest = readManifest();
  // Exactly 16 served entries, the same count embededFiles has in the embedded tree test.
  ASSERT_EQ(std::count_if(manifest.begin(), manifest.end(), [](const auto& e) { return isServed(e.first); }),
            16);

  std::map<std::string, std::string> compiledIn;
  for (const auto& file : static_tree::embededFiles()) {
    // Hashes the bytes compiled into the executable, keyed by the same "static/…" path the
    // manifest uses.
    compiledIn[std::string(file.path)] = sha256Hex(file.data());
  }
  for (const auto& [path, sum] : manifest) {
    if (!isServed(path)) continue;
    auto it = compiledIn.find(path);
    if (it == compiledIn.end()) {
      ADD_FAILURE() << path << " is in the manifest but not compiled in";
    } else {
      EXPECT_EQ(it->second, sum) << path << " differs from its checksum";
    }
  }
  // This is the reverse check: a compiled-in file must be a served manifest entry, so nothing
  // extra slips into the executable.
  for (const auto& [path, sum] : compiledIn) {
    EXPECT_TRUE(manifest.contains(path) && isServed(path))
        << path << " is compiled in but not in the manifest";
  }
}

// The vendored license texts stay as fetched (the test above keeps them out of the executable).
TEST(Manifest, TextsBesideTheTreeMatchTheirChecksums) {
  const auto manifest = readManifest();
  // Requires the license to be listed, so the loop below cannot pass by checking nothing.
  ASSERT_TRUE(manifest.contains("third_party/swagger-ui/LICENSE"));
  for (const auto& [path, sum] : manifest) {
    if (isServed(path)) continue;
    // Entries that are not served are read from the source directory, not from the executable.
    EXPECT_EQ(sha256Hex(readSourceFile(path)), sum) << path << " differs from its checksum";
  }
}

}  // namespace
