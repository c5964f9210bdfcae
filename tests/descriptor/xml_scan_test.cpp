// The reader's byte scanners at the edges their speed depends on: the vector block tests against
// their byte-wise form, and every run scanner on content of every length around the reading
// bounds, with the stopping byte at every place. Each content is a heap block of exactly its
// size, so that the sanitizer stage reports any read past it.
#include "descriptor/xml_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace descriptor::xml {
namespace {

// Content in a heap block of exactly its size.
struct Content {
  explicit Content(const std::string& text) : size(text.size()), bytes(new Byte[text.size()]) {
    std::copy(text.begin(), text.end(), bytes.get());
  }
  const Byte* begin() const { return bytes.get(); }
  const Byte* end() const { return bytes.get() + size; }
  const Byte* near() const { return nearEnd(begin(), end()); }
  std::size_t size;
  std::unique_ptr<Byte[]> bytes;
};

TEST(XmlScan, VectorBlocksAgreeWithTheByteWiseForm) {
  if (!kBlocks) GTEST_SKIP() << "no vector blocks on this processor";
  // Every byte value in every lane, then random blocks.
  std::vector<std::array<Byte, 16>> blocks;
  for (int first = 0; first < 256; ++first) {
    std::array<Byte, 16> block;
    for (int lane = 0; lane < 16; ++lane) block[lane] = static_cast<Byte>(first + 17 * lane);
    blocks.push_back(block);
  }
  std::mt19937 random(7);
  for (int i = 0; i < 256; ++i) {
    std::array<Byte, 16> block;
    for (Byte& b : block) b = static_cast<Byte>(random());
    blocks.push_back(block);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Byte* const at = blocks[i].data();
    const Byte* const other = blocks[(i * 7 + 3) % blocks.size()].data();
    const Block block = Block::at(at);
    const BytewiseBlock bytewise = BytewiseBlock::at(at);
    EXPECT_EQ(block.controlOrHigh().bits(), bytewise.controlOrHigh().bits()) << i;
    EXPECT_EQ(block.equal(Block::at(at)).bits(), 0xFFFFu) << i;
    EXPECT_EQ(block.equal(Block::at(other)).bits(), bytewise.equal(BytewiseBlock::at(other)).bits()) << i;
    for (const Byte c : {Byte{'\t'}, Byte{' '}, Byte{'"'}, Byte{'<'}, Byte{0x7F}, Byte{0x80}, Byte{0xFF}}) {
      EXPECT_EQ(block.equal(c).bits(), bytewise.equal(c).bits()) << i << " " << int{c};
      EXPECT_EQ(block.controlOrHigh().except(block.equal(c)).bits(),
                bytewise.controlOrHigh().except(bytewise.equal(c)).bits())
          << i << " " << int{c};
      EXPECT_EQ((block.equal(c) | block.equal('&')).bits(), (bytewise.equal(c) | bytewise.equal('&')).bits())
          << i << " " << int{c};
    }
  }
}

// The first byte from `q` on that is not of class `k`.
const Byte* firstNotOf(const Byte* q, const Byte* end, CharClass k) {
  while (q < end && is(*q, k)) ++q;
  return q;
}

// Lengths from empty to well past the bounds and a block beyond them, starts at a few places.
constexpr std::size_t kLongest = 2 * kNear + 40;
constexpr std::size_t kStarts[] = {0, 1, 15};

TEST(XmlScan, TextRunsStopAtTheFirstByteThatNeedsALook) {
  for (const char stop : {'<', '&', ']', '\x01', '\x80', '\xC3'}) {
    for (std::size_t size = 0; size <= kLongest; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        // Plain text with line ends in it, which need no look; the stop at `at` (none at the end).
        std::string text(size, 'a');
        for (std::size_t i = 5; i < size; i += 11) text[i] = i % 2 ? '\n' : '\t';
        if (at < size) text[at] = stop;
        const Content content(text);
        for (const std::size_t start : kStarts) {
          if (start > size) continue;
          const Byte* const q = content.begin() + start;
          EXPECT_EQ(skipText(q, content.end(), content.near()), firstNotOf(q, content.end(), kTextPlain))
              << int{stop} << " size " << size << " at " << at << " from " << start;
          EXPECT_EQ(skipPlain<kTextPlain>(q, content.end(), content.near()),
                    firstNotOf(q, content.end(), kTextPlain))
              << int{stop} << " size " << size << " at " << at << " from " << start;
        }
      }
    }
  }
}

TEST(XmlScan, ValueRunsStopWhereTheValueNeedsALook) {
  // The stops other than the other quote, tab and line feed are exact; those three the blocks
  // may pass over (the quote) or stop at (tab, line feed), and the caller handles either.
  for (const char stop : {'"', '<', '&', ']', '\r', '\x80', '\'', '\t', '\n'}) {
    const bool mayPassOver = stop == '\'';
    const bool mayStopAt = stop == '\t' || stop == '\n';
    for (std::size_t size = 0; size <= kLongest; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string text(size, 'v');
        if (at < size) text[at] = stop;
        const Content content(text);
        const Byte* const stopAt = content.begin() + at;
        for (const std::size_t start : kStarts) {
          if (start > size) continue;
          const Byte* const q = content.begin() + start;
          const Byte* const found = skipValue(q, content.end(), content.near(), '"');
          const Byte* const expected = firstNotOf(q, content.end(), kAttrPlain);
          if (mayPassOver && stopAt >= q && found != expected) {
            EXPECT_EQ(found, content.end()) << "size " << size << " at " << at << " from " << start;
          } else if (mayStopAt && stopAt >= q) {
            EXPECT_TRUE(found == stopAt || found == content.end())
                << int{stop} << " size " << size << " at " << at << " from " << start;
          } else {
            EXPECT_EQ(found, expected) << int{stop} << " size " << size << " at " << at << " from " << start;
          }
        }
      }
    }
  }
}

TEST(XmlScan, IndentationIsSkippedOnlyBeforeTheBounds) {
  for (std::size_t size = 1; size <= kLongest; ++size) {
    for (std::size_t at = 1; at <= size; ++at) {
      // A line feed, spaces, and "<" at `at` (none at the end).
      std::string text(size, ' ');
      text[0] = '\n';
      if (at < size) text[at] = '<';
      const Content content(text);
      const Byte* const q = content.begin();
      const Byte* const found = skipIndentation(q, content.near());
      if (!kBlocks || q >= content.near()) {
        EXPECT_EQ(found, q) << "size " << size;
        continue;
      }
      // Up to the "<", or a run of spaces that ends where counting would begin.
      const Byte* const spacesEnd = content.begin() + at;
      EXPECT_GT(found, q) << "size " << size << " at " << at;
      EXPECT_LE(found, spacesEnd) << "size " << size << " at " << at;
      if (found < spacesEnd) {
        EXPECT_GE(found, content.near()) << "size " << size << " at " << at;
      }
    }
  }
}

TEST(XmlScan, NamedReferencesAreReadOnlyWhereWhollyWritten) {
  const std::pair<std::string, NamedReference> cases[] = {
      {"&lt;", {'<', 4}},   {"&gt;", {'>', 4}}, {"&amp;", {'&', 5}}, {"&apos;", {'\'', 6}},
      {"&quot;", {'"', 6}}, {"&am", {0, 0}},    {"&amp", {0, 0}},    {"&ap;", {0, 0}},
      {"&", {0, 0}},        {"&#60;", {0, 0}},  {"&lte;", {0, 0}},
  };
  for (const auto& [reference, expected] : cases) {
    // At the very end of content of every length, and with text after it.
    for (std::size_t before = 0; before <= kLongest; before += 7) {
      for (const std::string& after : {std::string(), std::string("\"/>")}) {
        const Content content(std::string(before, 'x') + reference + after);
        const Byte* const amp = content.begin() + before;
        const NamedReference found = namedReference(amp, content.end(), content.near());
        // Close to the end it may leave a reference to the full reading; never misread one.
        if (found.size == 0 && amp >= content.near() && content.end() - amp < 6) continue;
        EXPECT_EQ(found.size, expected.size) << reference << " after " << before << after;
        EXPECT_EQ(found.c, expected.c) << reference << " after " << before << after;
      }
    }
  }
}

}  // namespace
}  // namespace descriptor::xml
