// One warm decoding pass, for counting its instructions: decodes FILE once to warm the memory
// and the caches, then once more inside measuredPass(), which callgrind can count alone:
//
//   valgrind --tool=callgrind --toggle-collect='measuredPass*' build-bench/bench/decode_pass FILE.xml
//
// Instruction counts do not move with the machine's load, so two builds compare within a few
// hundredths of a percent where their wall times differ by several percent from run to run.
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "descriptor/decode.hpp"

namespace {

// Decodes `content` into records that are dropped afterwards; false when it does not decode.
bool decodeOnce(const std::string& content) {
  descriptor::XmlApplication application;
  // The bytes outlive the pass: nothing for the records to keep alive.
  const std::shared_ptr<const void> unowned(std::shared_ptr<const void>(), content.data());
  if (auto error = descriptor::decode(content, unowned, application)) {
    std::fprintf(stderr, "decode failed: %s\n", error->message.c_str());
    return false;
  }
  return true;
}

}  // namespace

// The pass that is counted; out of line so that callgrind can name it.
[[gnu::noinline]] bool measuredPass(const std::string& content) {
  return decodeOnce(content);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: decode_pass FILE.xml\n");
    return 2;
  }
  // Warm means the memory too, as in decode_bench: what the first pass frees stays with the
  // process for the second.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::ifstream in(argv[1], std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  return decodeOnce(content) && measuredPass(content) ? 0 : 1;
}
