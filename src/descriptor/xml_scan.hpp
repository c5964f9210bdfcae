#pragma once
// The byte scanners under the XML reader: xml_reader.cpp is the grammar over them. In the order
// of this file:
// - reading bounds: kNear and nearEnd(), the rule that lets the hot loops test one pointer;
// - sixteen-byte blocks: the one place that chooses SSE2 (Block, kBlocks), beside the byte form
//   that says what each mask holds;
// - runs: skipPlain, skipText, skipIndentation, skipValue, skipPlainMultiByte, skipSpace;
// - short looks: isWrittenAt (a short name at a place), isClosedBy ("]]>");
// - references: readReference (any) and namedReference (the five, written whole);
// - declarations: skipDeclaration (a document type declaration, unread) and pseudoAttribute (a
//   value in the XML declaration).
// Every scanner takes the position to read from and returns the position after what it skipped;
// none records a failure: that is the grammar's part.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "descriptor/inlining.hpp"
#include "descriptor/xml_chars.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"

namespace descriptor::xml {

using Byte = unsigned char;

// Reading bounds. The scanners are given `end`, the end of the content, and the hot ones `near`,
// kNear bytes before it (or the start of shorter content; nearEnd()); skipIndentation is given
// only `near`, since it reads nothing from there on. At a position before `near`, the scanners
// and the reader's hot steps read what they need of the next kNear bytes without counting what
// is left (at most seventeen: a line feed and sixteen spaces of indentation); only from `near`
// on do they compare with `end`. So the hot loops test one pointer, and nothing reads past the
// content.
inline constexpr std::ptrdiff_t kNear = 64;

inline const Byte* nearEnd(const Byte* begin, const Byte* end) {
  return end - std::min<std::ptrdiff_t>(kNear, end - begin);
}

// Sixteen-byte blocks. Character data, attribute values and indentation are scanned sixteen
// bytes at a time where the processor has SSE2 (every x86-64 one); elsewhere kBlocks is false
// and the scanners keep to their byte loops. A block's tests give a Mask, one bit per byte, the
// first byte lowest. BytewiseBlock is the same thing a byte at a time: it says what each test
// holds and is the reference the vector form is tested against.
class BytewiseBlock {
 public:
  struct Mask {
    unsigned set;
    Mask operator|(Mask other) const { return {set | other.set}; }
    // The bytes of this mask that `other` does not hold.
    Mask except(Mask other) const { return {set & ~other.set}; }
    unsigned bits() const { return set; }
  };
  static BytewiseBlock at(const Byte* q) {
    BytewiseBlock block;
    std::memcpy(block.bytes_.data(), q, block.bytes_.size());
    return block;
  }
  Mask equal(Byte c) const {
    return where([c](Byte b) { return b == c; });
  }
  Mask equal(const BytewiseBlock& other) const {
    Mask mask{0};
    for (std::size_t i = 0; i < bytes_.size(); ++i) mask.set |= (bytes_[i] == other.bytes_[i] ? 1u : 0u) << i;
    return mask;
  }
  // The control bytes and every byte from 0x80 on (those of multi-byte characters).
  Mask controlOrHigh() const {
    return where([](Byte b) { return b < 0x20 || b >= 0x80; });
  }

 private:
  template <class Test>
  Mask where(Test test) const {
    Mask mask{0};
    for (std::size_t i = 0; i < bytes_.size(); ++i) mask.set |= (test(bytes_[i]) ? 1u : 0u) << i;
    return mask;
  }
  std::array<Byte, 16> bytes_;
};

#if defined(__SSE2__)
class Sse2Block {
 public:
  struct Mask {
    __m128i lanes;
    Mask operator|(Mask other) const { return {_mm_or_si128(lanes, other.lanes)}; }
    Mask except(Mask other) const { return {_mm_andnot_si128(other.lanes, lanes)}; }
    unsigned bits() const { return static_cast<unsigned>(_mm_movemask_epi8(lanes)); }
  };
  static Sse2Block at(const Byte* q) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))}; }
  Mask equal(Byte c) const { return {_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(c)))}; }
  Mask equal(Sse2Block other) const { return {_mm_cmpeq_epi8(bytes, other.bytes)}; }
  // Compared as signed bytes, every byte from 0x80 on is below 0x20 too: one compare finds both.
  Mask controlOrHigh() const { return {_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))}; }

  __m128i bytes;
};
using Block = Sse2Block;
inline constexpr bool kBlocks = true;
#else
using Block = BytewiseBlock;
inline constexpr bool kBlocks = false;
#endif

// Skips bytes of class `K`, four at a time while there are four left.
template <CharClass K>
APIDOC_FORCE_INLINE const Byte* skipPlain(const Byte* q, const Byte* end, const Byte* near) {
  for (; q < near; q += 4) {
    if (!is(q[0], K)) return q;
    if (!is(q[1], K)) return q + 1;
    if (!is(q[2], K)) return q + 2;
    if (!is(q[3], K)) return q + 3;
  }
  while (end - q >= 4) {
    if (!is(q[0], K)) return q;
    if (!is(q[1], K)) return q + 1;
    if (!is(q[2], K)) return q + 2;
    if (!is(q[3], K)) return q + 3;
    q += 4;
  }
  while (q < end && is(*q, K)) ++q;
  return q;
}

template <CharClass K>
const Byte* skipPlain(const Byte* q, const Byte* end) {
  return skipPlain<K>(q, end, q);
}

// The bytes of the block at `at` that end a run of character data: those not of kTextPlain.
inline unsigned textStops(const Byte* at) {
  const Block b = Block::at(at);
  const auto lineBytes = b.equal('\t') | b.equal('\n') | b.equal('\r');
  return (b.controlOrHigh().except(lineBytes) | (b.equal('<') | (b.equal('&') | b.equal(']')))).bits();
}

// Skips a run of character data: the same as skipPlain<kTextPlain>, a block at a time where
// there are blocks, since these runs are a good part of a descriptor's bytes.
APIDOC_FORCE_INLINE const Byte* skipText(const Byte* q, const Byte* end, const Byte* near) {
  if constexpr (kBlocks) {
    for (; q < near; q += 16) {
      if (const unsigned stops = textStops(q); stops != 0) return q + std::countr_zero(stops);
    }
    for (; end - q >= 16; q += 16) {
      if (const unsigned stops = textStops(q); stops != 0) return q + std::countr_zero(stops);
    }
  }
  return skipPlain<kTextPlain>(q, end);
}

// Skips a line feed and the spaces after it, the usual text between two tags, while before
// `near`; returns `q` itself for anything else, and always without blocks. The first sixteen
// spaces are looked at one by one, as in skipValue: indentation is short.
APIDOC_FORCE_INLINE const Byte* skipIndentation(const Byte* q, const Byte* near) {
  if constexpr (kBlocks) {
    if (q >= near || *q != '\n') return q;
    ++q;
    for (const Byte* const first = q + 16; q < first; q += 2) {
      if (q[0] != ' ') return q;
      if (q[1] != ' ') return q + 1;
    }
    for (; q < near; q += 16) {
      const unsigned spaces = Block::at(q).equal(' ').bits();
      if (spaces != 0xFFFF) return q + std::countr_one(spaces);
    }
  }
  return q;
}

// Skips a run of an attribute value quoted by `quote`. Values are most of a descriptor's bytes
// and mostly short: the first sixteen bytes one by one, since where a short run ends is then a
// predicted branch rather than a position computed from a block that every later step waits for;
// then a block at a time, stopping at fewer kinds of byte than a value may hold so that the test
// stays cheap. The byte-wise parts stop at every byte not of kAttrPlain (both quotes among
// them); the blocks pass over the other quote and also stop at tab and line feed, which the
// caller passes over in turn.
APIDOC_FORCE_INLINE const Byte* skipValue(const Byte* q, const Byte* end, const Byte* near, Byte quote) {
  if constexpr (kBlocks) {
    if (q < near) {
      for (const Byte* const first = q + 16; q < first; q += 4) {
        if (!is(q[0], kAttrPlain)) return q;
        if (!is(q[1], kAttrPlain)) return q + 1;
        if (!is(q[2], kAttrPlain)) return q + 2;
        if (!is(q[3], kAttrPlain)) return q + 3;
      }
    }
    auto stops = [quote](const Byte* at) {
      const Block b = Block::at(at);
      return (b.controlOrHigh() | b.equal(quote) | (b.equal('<') | (b.equal('&') | b.equal(']')))).bits();
    };
    for (; q < near; q += 16) {
      if (const unsigned found = stops(q); found != 0) return q + std::countr_zero(found);
    }
    for (; end - q >= 16; q += 16) {
      if (const unsigned found = stops(q); found != 0) return q + std::countr_zero(found);
    }
  }
  return skipPlain<kAttrPlain>(q, end);
}

// Skips the multi-byte characters from `q` on that are plainly valid and allowed: two-byte ones,
// and three-byte ones whose first byte allows no overlong form, surrogate or noncharacter. The
// texts of a descriptor in another script are mostly such runs; anything else is left to the
// full check.
inline const Byte* skipPlainMultiByte(const Byte* q, const Byte* end) {
  auto follows = [](Byte b) { return (b & 0xC0) == 0x80; };
  for (;;) {
    const std::ptrdiff_t left = end - q;
    if (left >= 2 && q[0] >= 0xC2 && q[0] <= 0xDF && follows(q[1])) {
      q += 2;
    } else if (left >= 3 && ((q[0] >= 0xE1 && q[0] <= 0xEC) || q[0] == 0xEE) && follows(q[1]) &&
               follows(q[2])) {
      q += 3;
    } else {
      return q;
    }
  }
}

inline const Byte* skipSpace(const Byte* q, const Byte* end) {
  while (q < end && is(*q, kSpace)) ++q;
  return q;
}

// Whether `name`, shorter than sixteen bytes, is written at `q`; sixteen bytes can be read at
// both.
inline bool isWrittenAt(const Byte* q, std::string_view name) {
  if constexpr (kBlocks) {
    const unsigned same = Block::at(q).equal(Block::at(reinterpret_cast<const Byte*>(name.data()))).bits();
    const unsigned all = (1u << name.size()) - 1;
    return (same & all) == all;
  } else {
    return std::memcmp(q, name.data(), name.size()) == 0;
  }
}

// Whether the "]" at `q` starts "]]>".
inline bool isClosedBy(const Byte* q, const Byte* end) {
  return end - q >= 3 && q[1] == ']' && q[2] == '>';
}

struct Reference {
  enum Status { Ok, Eof, NoSemicolon, Invalid } status;
  const Byte* next;  // Ok: after ";"; NoSemicolon: the byte that should have been ";"; Invalid: after ";"
  char32_t cp;
};

// Reads the reference whose "&" is at `amp`: one of the five named ones or a numeric one up to
// U+10FFFF.
inline Reference readReference(const Byte* amp, const Byte* end) {
  const Byte* q = amp + 1;
  if (q == end) return {Reference::Eof, q, 0};
  if (*q == '#') {
    if (++q == end) return {Reference::Eof, q, 0};
    const bool hex = *q == 'x';
    if (hex && ++q == end) return {Reference::Eof, q, 0};
    const Byte* digits = q;
    std::uint32_t value = 0;
    bool tooLarge = false;
    for (; q < end; ++q) {
      const int digit = hex ? text::hexValue(*q) : text::isAsciiDigit(*q) ? *q - '0' : -1;
      if (digit < 0) break;
      if (!tooLarge) {
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        tooLarge = value > 0x10FFFF;
      }
    }
    if (q == end) return {Reference::Eof, q, 0};
    if (*q != ';') return {Reference::NoSemicolon, q, 0};
    if (q == digits || tooLarge) return {Reference::Invalid, q + 1, 0};
    return {Reference::Ok, q + 1, value};
  }
  const Byte* name = q;
  q = skipPlain<kNameByte>(q, end);
  if (q == end) return {Reference::Eof, q, 0};
  if (*q != ';') return {Reference::NoSemicolon, q, 0};
  const std::string_view text(reinterpret_cast<const char*>(name), static_cast<std::size_t>(q - name));
  char32_t cp = 0;
  if (text == "lt") {
    cp = '<';
  } else if (text == "gt") {
    cp = '>';
  } else if (text == "amp") {
    cp = '&';
  } else if (text == "apos") {
    cp = '\'';
  } else if (text == "quot") {
    cp = '"';
  } else {
    return {Reference::Invalid, q + 1, 0};
  }
  return {Reference::Ok, q + 1, cp};
}

struct NamedReference {
  char c;            // the character it stands for
  std::size_t size;  // of the reference from "&" to ";"; 0 when it is none of the five
};

// One of the five named references, written out whole at `amp`: those are nearly all the
// references a descriptor holds, and need no further check.
inline NamedReference namedReference(const Byte* amp, const Byte* end, const Byte* near) {
  if (amp >= near && end - amp < 6) return {0, 0};
  auto at = [amp](const char* name) { return std::memcmp(amp + 1, name, std::strlen(name)) == 0; };
  switch (amp[1]) {
    case 'l':
      return at("lt;") ? NamedReference{'<', 4} : NamedReference{0, 0};
    case 'g':
      return at("gt;") ? NamedReference{'>', 4} : NamedReference{0, 0};
    case 'a':
      if (at("amp;")) return {'&', 5};
      return at("apos;") ? NamedReference{'\'', 6} : NamedReference{0, 0};
    case 'q':
      return at("quot;") ? NamedReference{'"', 6} : NamedReference{0, 0};
    default:
      return {0, 0};
  }
}

// Skips a document type declaration or another "<!" declaration up to its matching ">", with
// quoted text and nested comments not counting; nullptr when the content ends first.
inline const Byte* skipDeclaration(const Byte* q, const Byte* end) {
  Byte inQuote = 0;
  std::size_t depth = 0;
  for (;;) {
    if (q == end) return nullptr;
    Byte b = *q++;
    if (inQuote == 0 && b == '>' && depth == 0) break;
    for (bool again = true; again;) {
      again = false;
      if (b == inQuote) {
        inQuote = 0;
      } else if (inQuote != 0) {
        // Quoted: nothing counts.
      } else if (b == '\'' || b == '"') {
        inQuote = b;
      } else if (b == '>') {
        --depth;
      } else if (b == '<') {
        bool isComment = true;
        for (const char expected : std::string_view("!--")) {
          if (q == end) return nullptr;
          b = *q++;
          if (b != static_cast<Byte>(expected)) {
            isComment = false;
            break;
          }
        }
        if (!isComment) {
          // A nested declaration; the byte that broke the "<!--" is looked at on its own.
          ++depth;
          again = true;
          continue;
        }
        Byte b0 = 0;
        Byte b1 = 0;
        for (;;) {
          if (q == end) return nullptr;
          b = *q++;
          if (b0 == '-' && b1 == '-' && b == '>') break;
          b0 = b1;
          b1 = b;
        }
      }
    }
  }
  return q;
}

// Finds the value of a pseudo-attribute in a declaration's content: the first place where `name`
// and "=" are directly followed by a quote, up to the next same quote. An empty value is still a
// value; nullopt when there is none.
inline std::optional<std::string_view> pseudoAttribute(std::string_view content, std::string_view name) {
  std::string key(name);
  key.push_back('=');
  std::size_t i = 0;
  char quote = 0;
  while (i < content.size()) {
    const std::string_view rest = content.substr(i);
    const std::size_t k = rest.find(key);
    if (k == std::string_view::npos || key.size() + k >= rest.size()) return std::nullopt;
    i += key.size() + k + 1;
    const char c = rest[key.size() + k];
    if (c == '\'' || c == '"') {
      quote = c;
      break;
    }
  }
  if (quote == 0) return std::nullopt;
  const std::size_t close = content.find(quote, i);
  if (close == std::string_view::npos) return std::nullopt;
  return content.substr(i, close - i);
}

}  // namespace descriptor::xml
