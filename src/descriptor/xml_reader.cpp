// The strict reader, in the order of this file:
// - byte scanners (anonymous namespace): the character-class loops for text, indentation,
//   values, names and spaces, with sixteen-byte forms where the runs are long; before `near_`
//   they read ahead without counting what is left; plainly valid multi-byte characters; an end
//   tag's name; references; the XML declaration's pseudo-attributes;
// - events: next() (in the header: the end of an empty-element tag) and read(), which
//   dispatches on what follows "<";
// - elements: a start tag with its attributes and namespace bindings in one pass; end tags;
// - the rest of the content: character data, processing instructions and the XML declaration,
//   comments, CDATA sections, document type declarations;
// - names: the usual attribute start (plainNameAndEquals), the plain-name short path (scanName)
//   and the full check and split (scanOtherName);
// - attribute values: the plain short path (scanValue), then decodeValue with the Scratch
//   buffer it decodes into; references and other characters;
// - failures: every scanner records one with fail*() and returns nullptr; error() and
//   syntaxText() are the one place a failure becomes a message.
#include "descriptor/xml_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "descriptor/convert.hpp"
#include "descriptor/xml_chars.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace descriptor::xml {

namespace {

using Byte = unsigned char;

// The scanners read ahead freely before `near`, a point far enough from the end of the content
// (kNear bytes), and count what is left only after it: the hot loops test one pointer.
constexpr std::ptrdiff_t kNear = 64;

// Skips bytes of class `K`, four at a time while there are four left.
template <CharClass K>
[[gnu::always_inline]] inline const Byte* skipPlain(const Byte* q, const Byte* end, const Byte* near) {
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

#if defined(__SSE2__)
// The bytes of `block` that end a run of character data, one bit each.
inline int textStopBits(__m128i block) {
  auto equal = [block](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
  // Compared as signed bytes, every byte from 0x80 on is below 0x20 too: one compare finds both
  // the control bytes and the bytes of multi-byte characters.
  __m128i stop = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
  stop = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(equal('\t'), equal('\n')), equal('\r')), stop);
  stop = _mm_or_si128(stop, _mm_or_si128(equal('<'), _mm_or_si128(equal('&'), equal(']'))));
  return _mm_movemask_epi8(stop);
}
#endif

// Skips a run of character data: the same as skipPlain<kTextPlain>, sixteen bytes at a time where
// the processor allows, since these runs are a good part of a descriptor's bytes.
[[gnu::always_inline]] inline const Byte* skipText(const Byte* q, const Byte* end,
                                                   [[maybe_unused]] const Byte* near) {
#if defined(__SSE2__)
  auto stopBits = [](const Byte* at) {
    return static_cast<unsigned>(textStopBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at))));
  };
  for (; q < near; q += 16) {
    if (const unsigned stops = stopBits(q); stops != 0) return q + std::countr_zero(stops);
  }
  for (; end - q >= 16; q += 16) {
    if (const unsigned stops = stopBits(q); stops != 0) return q + std::countr_zero(stops);
  }
#endif
  return skipPlain<kTextPlain>(q, end);
}

// Skips a line feed and the spaces after it, the usual text between two tags, while far enough
// from the end; returns `q` itself for anything else. The first sixteen spaces are looked at one
// by one, as in skipValue: indentation is short.
[[gnu::always_inline]] inline const Byte* skipIndentation(const Byte* q, [[maybe_unused]] const Byte* near) {
#if defined(__SSE2__)
  if (q >= near || *q != '\n') return q;
  ++q;
  for (const Byte* const first = q + 16; q < first; q += 2) {
    if (q[0] != ' ') return q;
    if (q[1] != ' ') return q + 1;
  }
  for (; q < near; q += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const unsigned spaces =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
    if (spaces != 0xFFFF) return q + std::countr_one(spaces);
  }
#endif
  return q;
}

// Skips a run of an attribute value quoted by `quote`. Values are most of a descriptor's bytes
// and mostly short: the first sixteen bytes one by one, since where a short run ends is then a
// predicted branch rather than a position computed from a block that every later step waits
// for; then sixteen bytes at a time, stopping at fewer kinds of byte than a value may hold so
// that the test stays cheap. The blocks also stop at tab and line feed, which the caller passes
// over; the byte-wise parts stop at both quotes (kAttrPlain).
[[gnu::always_inline]] inline const Byte* skipValue(const Byte* q, const Byte* end,
                                                    [[maybe_unused]] const Byte* near,
                                                    [[maybe_unused]] Byte quote) {
#if defined(__SSE2__)
  if (q < near) {
    for (const Byte* const first = q + 16; q < first; q += 4) {
      if (!is(q[0], kAttrPlain)) return q;
      if (!is(q[1], kAttrPlain)) return q + 1;
      if (!is(q[2], kAttrPlain)) return q + 2;
      if (!is(q[3], kAttrPlain)) return q + 3;
    }
  }
  const __m128i quotes = _mm_set1_epi8(static_cast<char>(quote));
  auto stopBits = [quotes](const Byte* at) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    auto equal = [block](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    // Signed: the control bytes and every byte from 0x80 on.
    __m128i stop = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
    stop = _mm_or_si128(stop, _mm_cmpeq_epi8(block, quotes));
    stop = _mm_or_si128(stop, _mm_or_si128(equal('<'), _mm_or_si128(equal('&'), equal(']'))));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
  };
  for (; q < near; q += 16) {
    if (const unsigned stops = stopBits(q); stops != 0) return q + std::countr_zero(stops);
  }
  for (; end - q >= 16; q += 16) {
    if (const unsigned stops = stopBits(q); stops != 0) return q + std::countr_zero(stops);
  }
#endif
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

const Byte* skipSpace(const Byte* q, const Byte* end) {
  while (q < end && is(*q, kSpace)) ++q;
  return q;
}

// Whether `name`, shorter than sixteen bytes, is written at `q`; sixteen bytes can be read at
// both.
inline bool isWrittenAt(const Byte* q, std::string_view name) {
#if defined(__SSE2__)
  const __m128i written = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i wanted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.data()));
  const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(written, wanted)));
  const unsigned all = (1u << name.size()) - 1;
  return (same & all) == all;
#else
  return std::memcmp(q, name.data(), name.size()) == 0;
#endif
}

bool isClosedBy(const Byte* q, const Byte* end) {
  return end - q >= 3 && q[1] == ']' && q[2] == '>';
}

struct Reference {
  enum Status { Ok, Eof, NoSemicolon, Invalid } status;
  const Byte* next;  // Ok: after ";"; NoSemicolon: the byte that should have been ";"; Invalid: after ";"
  char32_t cp;
};

// Reads the reference whose "&" is at `amp`: one of the five named ones or a numeric one up to
// U+10FFFF.
Reference readReference(const Byte* amp, const Byte* end) {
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

// Finds the value of a pseudo-attribute in a declaration's content: the first place where `name`
// and "=" are directly followed by a quote, up to the next same quote. An empty value is still a
// value; nullopt when there is none.
std::optional<std::string_view> pseudoAttribute(std::string_view content, std::string_view name) {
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

// "U+" and at least four hexadecimal digits.
std::string codePoint(char32_t cp) {
  int digits = 4;
  while (digits < 8 && (cp >> (4 * digits)) != 0) ++digits;
  std::string written = "U+";
  text::appendHex(written, cp, digits, text::HexCase::Upper);
  return written;
}

}  // namespace

inline Event Reader::settle(const Byte* next, Event event) {
  if (next == nullptr) return Event::Error;
  p_ = next;
  return event;
}

Reader::Reader(std::string_view content)
    : begin_(reinterpret_cast<const Byte*>(content.data())),
      p_(begin_),
      end_(begin_ + content.size()),
      near_(end_ - std::min<std::ptrdiff_t>(kNear, end_ - begin_)) {}

Event Reader::read() {
  while (p_ < end_) {
    const Byte* q;
    if (*p_ != '<') {
      // Mostly the line break and indentation before a tag: nothing to look at but the run.
      q = skipIndentation(p_, near_);
      if (q == end_ || *q != '<') q = characterData(q);
    } else if (end_ - p_ < 2) {
      q = failEof();
    } else if (p_[1] == '/') {
      return settle(endTag(p_ + 2), Event::End);
    } else if (p_[1] == '?') {
      q = processingInstruction(p_ + 2);
    } else if (p_[1] == '!') {
      q = markup(p_ + 2);
    } else {
      return settle(startTag(p_ + 1), Event::Start);
    }
    if (q == nullptr) return Event::Error;
    p_ = q;
  }
  if (open_.empty()) return Event::Eof;
  failEof();
  return Event::Error;
}

std::string Reader::startSpace() const {
  const std::string_view prefix = start_.prefix;
  if (prefix == "xmlns") return std::string(prefix);
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  if (prefix.empty() && start_.local == "xmlns") return {};
  if (!namespaces_.empty()) {
    const auto it = namespaces_.find(std::string(prefix));
    if (it != namespaces_.end() && !it->second.empty()) return it->second.back();
  }
  return std::string(prefix);
}

// `q` is just after "<".
const Reader::Byte* Reader::startTag(const Byte* q) {
  NameParts parts;
  const Byte* const nameEnd = scanName(q, Fault::NoElementName, parts);
  if (nameEnd == nullptr) return nullptr;
  bool empty = false;
  const Byte* const tagEnd = scanAttributes(nameEnd, empty);
  if (tagEnd == nullptr) return nullptr;
  const std::size_t bindingsBefore = declaresNamespaces_ ? bindDeclaredNamespaces() : bound_.size();
  openElement(view(q, nameEnd), parts, bindingsBefore, empty);
  return tagEnd;
}

// Reads the attributes up to the end of the tag, ">" or "/>" (then `empty`).
[[gnu::always_inline]] inline const Reader::Byte* Reader::scanAttributes(const Byte* q, bool& empty) {
  attributes_.clear();
  scratch_.clear();
  declaresNamespaces_ = false;
  for (;;) {
    if ((q < near_ || end_ - q >= 2) && q[0] == ' ' && is(q[1], kPlainStart)) {
      ++q;  // the usual way: one space before each attribute
    } else {
      q = skipSpace(q, end_);
      if (q == end_) return failEof();
      if (*q == '>') return q + 1;
      if (*q == '/') {
        if (++q == end_) return failEof();
        if (*q != '>') return fail(Fault::NoEmptyElementEnd, q + 1);
        empty = true;
        return q + 1;
      }
    }
    q = scanAttribute(q);
    if (q == nullptr) return nullptr;
  }
}

// One attribute: its name, "=" and its quoted value. Inlined into the loop over a tag's
// attributes, as the scanners it calls are: a tag is read in one pass.
[[gnu::always_inline]] inline const Reader::Byte* Reader::scanAttribute(const Byte* q) {
  NameParts name;
  if (const Byte* const quote = plainNameAndEquals(q, name)) {
    q = quote;
    if (name.local == "xmlns") declaresNamespaces_ = true;  // a plain name has no prefix
  } else {
    q = scanName(q, Fault::NoAttributeName, name);
    if (q == nullptr) return nullptr;
    q = skipSpace(q, end_);
    if (q == end_) return failEof();
    if (*q != '=') return fail(Fault::NoEquals, q + 1);
    q = skipSpace(q + 1, end_);
    if (q == end_) return failEof();
    if (*q != '"' && *q != '\'') return fail(Fault::UnquotedValue, q + 1);
    if (name.prefix == "xmlns" || (name.prefix.empty() && name.local == "xmlns")) declaresNamespaces_ = true;
  }
  attributes_.push_back(Attribute{name.prefix, name.local, {}, false});
  return scanValue(q);
}

// Binds the namespaces that the tag's attributes declare; returns how many bindings were in force
// before them.
std::size_t Reader::bindDeclaredNamespaces() {
  const std::size_t before = bound_.size();
  if (!declaresNamespaces_) return before;
  for (const Attribute& attribute : attributes_) {
    if (attribute.prefix == "xmlns") {
      bind(attribute.local, attribute.value);
    } else if (attribute.prefix.empty() && attribute.local == "xmlns") {
      bind({}, attribute.value);
    }
  }
  return before;
}

[[gnu::always_inline]] inline void Reader::openElement(std::string_view name, const NameParts& parts,
                                                       std::size_t bindingsBefore, bool empty) {
  open_.push_back(OpenElement{name, bindingsBefore});
  start_ = StartTag{parts.prefix, parts.local, attributes_};
  pendingClose_ = empty;
}

// `q` is just after "</".
const Reader::Byte* Reader::endTag(const Byte* q) {
  // Nearly always the open element's name as written, checked when it opened, and ">".
  if (!open_.empty() && q < near_) {
    const std::string_view open = open_.back().name;
    if (open.size() < 16 && q[open.size()] == '>' && isWrittenAt(q, open)) {
      closeElement();
      return q + open.size() + 1;
    }
  }
  if (q == end_) return failEof();
  NameParts name;
  const Byte* nameEnd = scanName(q, Fault::NoEndElementName, name);
  if (nameEnd == nullptr) return nullptr;
  const std::string_view qualified = view(q, nameEnd);
  q = skipSpace(nameEnd, end_);
  if (q == end_) return failEof();
  if (*q != '>') return fail(Fault::JunkInEndTag, q + 1, name.local);
  ++q;
  if (open_.empty()) return fail(Fault::UnexpectedEnd, q, name.local);

  // The names must match as written; the message names both by their local names, even where
  // only the prefixes differ.
  const std::string_view openQualified = open_.back().name;
  if (openQualified != qualified) return fail(Fault::Mismatch, q, splitName(openQualified).local, name.local);
  closeElement();
  return q;
}

void Reader::unbindTo(std::size_t keep) {
  while (bound_.size() > keep) {
    const auto it = namespaces_.find(bound_.back());
    it->second.pop_back();
    if (it->second.empty()) namespaces_.erase(it);
    bound_.pop_back();
  }
}

void Reader::bind(std::string_view prefix, std::string_view uri) {
  namespaces_[std::string(prefix)].emplace_back(uri);
  bound_.emplace_back(prefix);
}

// Returns the "<" that ends the text, or the end of the content.
const Reader::Byte* Reader::characterData(const Byte* q) {
  BadChar bad;
  for (;;) {
    q = skipText(q, end_, near_);
    if (q == end_ || *q == '<') break;
    if (*q == ']') {
      if (isClosedBy(q, end_)) return failAfter(bad, Fault::CdataEndInText, q + 3);
      ++q;
    } else if (*q == '&') {
      char32_t cp = 0;
      q = scanReference(q, cp, bad);
      if (q == nullptr) return nullptr;
      if (!isAllowedChar(cp)) bad.note(Fault::IllegalChar, cp);
    } else {
      q = scanOther(q, bad);
    }
  }
  return bad.found() ? failBad(q, bad) : q;
}

// `q` is just after "<?".
const Reader::Byte* Reader::processingInstruction(const Byte* q) {
  if (q == end_) return failEof();
  NameParts parts;
  const Byte* targetEnd = scanName(q, Fault::NoTargetName, parts);
  if (targetEnd == nullptr) return nullptr;
  const std::string_view target = view(q, targetEnd);
  const Byte* body = skipSpace(targetEnd, end_);
  q = body;
  for (;;) {
    q = static_cast<const Byte*>(std::memchr(q, '?', static_cast<std::size_t>(end_ - q)));
    if (q == nullptr || end_ - q < 2) return failEof();
    if (q[1] == '>') break;
    ++q;
  }
  if (target == "xml" && checkDeclaration(body, q) == nullptr) return nullptr;
  return q + 2;
}

// The content of an XML declaration, from `from` to the "?>" at `to`.
const Reader::Byte* Reader::checkDeclaration(const Byte* from, const Byte* to) {
  const std::string_view content = view(from, to);
  const std::optional<std::string_view> version = pseudoAttribute(content, "version");
  if (version && *version != "1.0") return fail(Fault::Version, from, *version);
  const std::optional<std::string_view> encoding = pseudoAttribute(content, "encoding");
  if (encoding && !text::equalsIgnoreCase(*encoding, "utf-8")) return fail(Fault::Encoding, from, *encoding);
  return to;
}

// `q` is just after "<!".
const Reader::Byte* Reader::markup(const Byte* q) {
  if (q == end_) return failEof();
  if (*q == '-') return comment(q + 1);
  if (*q == '[') return cdata(q + 1);
  return doctype(q + 1);
}

// `q` is just after "<!-".
const Reader::Byte* Reader::comment(const Byte* q) {
  if (q == end_) return failEof();
  if (*q != '-') return fail(Fault::BadCommentStart, q + 1);
  ++q;
  for (;;) {
    q = static_cast<const Byte*>(std::memchr(q, '-', static_cast<std::size_t>(end_ - q)));
    if (q == nullptr || end_ - q < 2) return failEof();
    if (q[1] != '-') {
      ++q;
      continue;
    }
    if (end_ - q < 3) return failEof();
    if (q[2] != '>') return fail(Fault::HyphensInComment, q + 3);
    return q + 3;
  }
}

// `q` is just after "<![".
const Reader::Byte* Reader::cdata(const Byte* q) {
  for (const char expected : std::string_view("CDATA[")) {
    if (q == end_) return failEof();
    if (*q != static_cast<Byte>(expected)) return fail(Fault::BadCdataStart, q + 1);
    ++q;
  }
  BadChar bad;
  for (;;) {
    q = skipText(q, end_, near_);
    if (q == end_) return failAfter(bad, Fault::EofInCdata, end_);
    if (*q == ']') {
      if (isClosedBy(q, end_)) {
        q += 3;
        break;
      }
      ++q;
    } else if (*q == '<' || *q == '&') {
      ++q;
    } else {
      q = scanOther(q, bad);
    }
  }
  return bad.found() ? failBad(q, bad) : q;
}

// A document type declaration or another "<!" declaration: read up to its matching ">", with
// quoted text and nested comments not counting. Its content is not looked at otherwise.
const Reader::Byte* Reader::doctype(const Byte* q) {
  Byte inQuote = 0;
  std::size_t depth = 0;
  for (;;) {
    if (q == end_) return failEof();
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
          if (q == end_) return failEof();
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
          if (q == end_) return failEof();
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

// The usual start of an attribute, far from the end of the content: a plain name (see scanName)
// directly followed by "=" and a quote. Returns the quote, or nullptr for anything else.
[[gnu::always_inline]] inline const Reader::Byte* Reader::plainNameAndEquals(const Byte* q,
                                                                             NameParts& parts) const {
  if (q >= near_ || !is(*q, kPlainStart)) return nullptr;
  const Byte* const stop = skipPlain<kPlainName>(q + 1, end_, near_);
  if (stop >= near_ || stop[0] != '=' || (stop[1] != '"' && stop[1] != '\'')) return nullptr;
  parts = NameParts{{}, view(q, stop)};
  return stop + 1;
}

// Names are nearly always ASCII without a colon and start with a letter: such a name ends at the
// first byte that is no name byte. Anything else is checked and split in scanOtherName. Names
// are short: a byte loop costs less here than setting up the sixteen-byte test, and leaves the
// vector registers to the value that follows.
[[gnu::always_inline]] inline const Reader::Byte* Reader::scanName(const Byte* q, Fault noName,
                                                                   NameParts& parts) {
  if (is(*q, kPlainStart)) {
    const Byte* const stop = skipPlain<kPlainName>(q + 1, end_, near_);  // the first byte is one
    if (stop != end_ && !is(*stop, kNameByte)) {
      parts = NameParts{{}, view(q, stop)};
      return stop;
    }
  }
  // Only this copy leaves the function, so that the caller's parts can stay in registers.
  NameParts other;
  const Byte* const stop = scanOtherName(q, noName, other);
  parts = other;
  return stop;
}

[[gnu::noinline]] const Reader::Byte* Reader::scanOtherName(const Byte* q, Fault noName, NameParts& parts) {
  if (!is(*q, kNameByte)) return fail(noName, q);
  const Byte* name = q;
  // A colon or a byte from 0x80 on sends the rest of the name, and its check and split, the
  // slow way.
  q = skipPlain<kPlainName>(q, end_);
  const bool plain = q == end_ || !is(*q, kNameByte);
  if (!plain) q = skipPlain<kNameByte>(q, end_);
  const std::string_view whole = view(name, q);
  // Every byte is a name byte already; an ASCII name only needs a proper first character.
  const bool ascii = plain || std::all_of(name, q, [](Byte b) { return b < 0x80; });
  const bool valid = ascii ? !(text::isAsciiDigit(*name) || *name == '.' || *name == '-') : isXmlName(whole);
  // What the name holds so far is already no name: that comes before the end of the content.
  if (!valid) return fail(Fault::InvalidName, q, whole);
  if (q == end_) return failEof();
  parts = plain ? NameParts{{}, whole} : splitName(whole);
  return q;
}

// A name with one colon inside it has a prefix. A leading or trailing colon, or a second one,
// leaves the name without a prefix: its local name is the whole name.
Reader::NameParts Reader::splitName(std::string_view name) {
  // Names are short: a plain loop costs less than the calls of find.
  std::size_t colon = 0;
  std::size_t colons = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == ':' && colons++ == 0) colon = i;
  }
  if (colons != 1 || colon == 0 || colon + 1 == name.size()) return NameParts{{}, name};
  return NameParts{name.substr(0, colon), name.substr(colon + 1)};
}

// Most values are plain ASCII text: one run up to the closing quote, with nothing to check or
// decode. Anything else goes on in decodeValue from the byte that stopped the run.
[[gnu::always_inline]] inline const Reader::Byte* Reader::scanValue(const Byte* q) {
  const Byte quoteChar = *q++;
  const Byte* const stop = skipValue(q, end_, near_, quoteChar);
  if (stop != end_ && *stop == quoteChar) {
    attributes_.back().value = view(q, stop);
    return stop + 1;
  }
  return decodeValue(q, stop, quoteChar);
}

inline void Reader::Scratch::append(const Byte* from, const Byte* to, const Byte* end) {
  const auto size = static_cast<std::size_t>(to - from);
  if (capacity_ - size_ < size + kRoom) grow(size + kRoom);
  char* const out = bytes_.get() + size_;
  // Whole blocks may write into the room past the end, and read past `to` while that is content.
  if (static_cast<std::size_t>(end - from) >= size + kRoom) {
    for (std::size_t i = 0; i < size; i += kRoom) std::memcpy(out + i, from + i, kRoom);
  } else {
    std::memcpy(out, from, size);
  }
  size_ += size;
}

inline void Reader::Scratch::append(const Byte* from, const Byte* to, const Byte* end, char then) {
  append(from, to, end);
  bytes_[size_++] = then;  // append left kRoom bytes of room
}

void Reader::Scratch::grow(std::size_t more) {
  const std::size_t capacity = std::max(2 * capacity_, std::max<std::size_t>(size_ + more, 256));
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  if (viewed_ != 0) retired_.push_back(std::move(bytes_));
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

// A value is checked and, where it holds references or carriage returns, decoded in the same
// pass: the text before the first of them is copied into scratch_ when it is met, and from there
// on each plain run as it ends. `from` is the value's first byte, `q` the first byte that needs
// a look.
[[gnu::noinline]] const Reader::Byte* Reader::decodeValue(const Byte* const from, const Byte* q,
                                                          const Byte quoteChar) {
  const Byte* copied = from;  // while decoding: where the bytes not yet in scratch_ start
  bool decoding = false;
  std::size_t offset = 0;
  BadChar bad;
  auto startDecoding = [&] {
    if (!decoding) {
      decoding = true;
      offset = scratch_.size();
    }
  };
  for (;; q = skipValue(q, end_, near_, quoteChar)) {
    if (q == end_) return failAfter(bad, Fault::Eof, end_);
    const Byte c = *q;
    if (c == quoteChar) break;
    switch (c) {
      case '"':
      case '\'':
        ++q;
        break;
      case '<':
        return failAfter(bad, Fault::LessThanInValue, q + 1);
      case ']':
        if (isClosedBy(q, end_)) return failAfter(bad, Fault::CdataEndInText, q + 3);
        ++q;
        break;
      case '&': {
        const Byte* const amp = q;
        startDecoding();
        if (const NamedReference named = namedReference(q, end_, near_); named.size != 0) {
          scratch_.append(copied, amp, end_, named.c);
          q += named.size;
        } else {
          scratch_.append(copied, amp, end_);
          char32_t cp = 0;
          q = scanReference(q, cp, bad);
          if (q == nullptr) return nullptr;
          if (!isAllowedChar(cp)) bad.note(Fault::IllegalChar, cp);
          text::appendUtf8(scratch_, cp);
        }
        copied = q;
        break;
      }
      case '\r':
        startDecoding();
        scratch_.append(copied, q, end_, '\n');
        ++q;
        if (q < end_ && *q == '\n') ++q;
        copied = q;
        break;
      default:
        if (const Byte* const after = skipPlainMultiByte(q, end_); after != q) {
          q = after;
        } else {
          q = scanOther(q, bad);
        }
    }
  }
  const Byte* const to = q++;
  if (bad.found()) return failBad(q, bad);
  if (decoding) {
    scratch_.append(copied, to, end_);
    Attribute& attribute = attributes_.back();
    attribute.value = scratch_.view(offset, scratch_.size() - offset);
    attribute.decoded = true;
    scratch_.viewed();
  } else {
    attributes_.back().value = view(from, to);
  }
  return q;
}

const Reader::Byte* Reader::scanReference(const Byte* q, char32_t& cp, const BadChar& bad) {
  const Reference ref = readReference(q, end_);
  switch (ref.status) {
    case Reference::Ok:
      cp = ref.cp;
      return ref.next;
    case Reference::Eof:
      return failAfter(bad, Fault::Eof, end_);
    case Reference::NoSemicolon:
      return failAfter(bad, Fault::InvalidEntityNoSemicolon, ref.next, view(q, ref.next));
    case Reference::Invalid:
      return failAfter(bad, Fault::InvalidEntity, ref.next, view(q, ref.next));
  }
  return nullptr;
}

// A control character or the start of a multi-byte sequence.
const Reader::Byte* Reader::scanOther(const Byte* q, BadChar& bad) const {
  if (*q < 0x80) {
    if (!isAllowedChar(*q)) bad.note(Fault::IllegalChar, *q);
    return q + 1;
  }
  char32_t cp = 0;
  const std::size_t size = text::decodeUtf8(q, end_, cp);
  if (size == 0) {
    bad.note(Fault::InvalidUtf8, 0);
    return q + 1;
  }
  if (!isAllowedChar(cp)) bad.note(Fault::IllegalChar, cp);
  return q + size;
}

const Reader::Byte* Reader::fail(Fault fault, const Byte* at, std::string_view text, std::string_view other) {
  failure_ = Failure{fault, at, text, other, 0};
  return nullptr;
}

const Reader::Byte* Reader::failBad(const Byte* at, const BadChar& bad) {
  failure_ = Failure{bad.fault, at, {}, {}, bad.cp};
  return nullptr;
}

const Reader::Byte* Reader::failAfter(const BadChar& bad, Fault fault, const Byte* at,
                                      std::string_view text) {
  return bad.found() ? failBad(at, bad) : fail(fault, at, text);
}

DecodeError Reader::error() const {
  switch (failure_.fault) {
    case Fault::Version:
      return {"xml: unsupported version " + quote(failure_.text) + "; only version 1.0 is supported"};
    case Fault::Encoding:
      return {"xml: encoding " + quote(failure_.text) +
              " declared but no converter for other character sets is available"};
    default:
      break;
  }
  std::size_t line = 1;
  for (const Byte* q = begin_; q < failure_.at; ++line, ++q) {
    q = static_cast<const Byte*>(std::memchr(q, '\n', static_cast<std::size_t>(failure_.at - q)));
    if (q == nullptr) break;
  }
  return {"XML syntax error on line " + std::to_string(line) + ": " + syntaxText()};
}

// The text after "XML syntax error on line N: ".
std::string Reader::syntaxText() const {
  const std::string text(failure_.text);
  switch (failure_.fault) {
    case Fault::None:
    case Fault::Version:
    case Fault::Encoding:
      break;
    case Fault::Eof:
      return "unexpected EOF";
    case Fault::EofInCdata:
      return "unexpected EOF in CDATA section";
    case Fault::NoElementName:
      return "expected element name after <";
    case Fault::NoEndElementName:
      return "expected element name after </";
    case Fault::NoTargetName:
      return "expected target name after <?";
    case Fault::InvalidName:
      return "invalid XML name: " + text;
    case Fault::NoAttributeName:
      return "expected attribute name in element";
    case Fault::NoEquals:
      return "attribute name without = in element";
    case Fault::UnquotedValue:
      return "unquoted or missing attribute value in element";
    case Fault::NoEmptyElementEnd:
      return "expected /> in element";
    case Fault::JunkInEndTag:
      return "invalid characters between </" + text + " and >";
    case Fault::UnexpectedEnd:
      return "unexpected end element </" + text + ">";
    case Fault::Mismatch:
      return "element <" + text + "> closed by </" + std::string(failure_.other) + ">";
    case Fault::LessThanInValue:
      return "unescaped < inside quoted string";
    case Fault::InvalidEntity:
      return "invalid character entity " + text;
    case Fault::InvalidEntityNoSemicolon:
      return "invalid character entity " + text + " (no semicolon)";
    case Fault::InvalidUtf8:
      return "invalid UTF-8";
    case Fault::IllegalChar:
      return "illegal character code " + codePoint(failure_.cp);
    case Fault::CdataEndInText:
      return "unescaped ]]> not in CDATA section";
    case Fault::HyphensInComment:
      return "invalid sequence \"--\" not allowed in comments";
    case Fault::BadCommentStart:
      return "invalid sequence <!- not part of <!--";
    case Fault::BadCdataStart:
      return "invalid <![ sequence";
  }
  return {};
}

}  // namespace descriptor::xml
