// The strict reader: the grammar over the byte scanners of xml_scan.hpp, and its messages. In
// the order of this file:
// - events: next() (in the header: the end of an empty-element tag) and read(), which
//   dispatches on what follows "<";
// - elements: a start tag with its attributes and namespace bindings in one pass; end tags;
// - the rest of the content: character data, processing instructions and the XML declaration,
//   comments, CDATA sections, document type declarations;
// - names: the usual attribute start (plainNameAndEquals), the plain-name short path (scanName)
//   and the full check and split (scanOtherName);
// - attribute values: the plain short path (scanValue), then decodeValue into the Scratch
//   buffer (xml_scratch.hpp); references and other characters;
// - failures: every step records one with fail*() and returns nullptr; error() and
//   syntaxText() are the one place a failure becomes a message.
#include "descriptor/xml_reader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "descriptor/convert.hpp"
#include "descriptor/xml_chars.hpp"
#include "descriptor/xml_scan.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace descriptor::xml {

namespace {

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
      near_(nearEnd(begin_, end_)) {}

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
  if (const std::string* uri = namespaces_.find(prefix)) return *uri;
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
  const std::size_t bindingsBefore = declaresNamespaces_ ? bindDeclaredNamespaces() : namespaces_.count();
  openElement(view(q, nameEnd), parts, bindingsBefore, empty);
  return tagEnd;
}

// Reads the attributes up to the end of the tag, ">" or "/>" (then `empty`).
APIDOC_FORCE_INLINE const Reader::Byte* Reader::scanAttributes(const Byte* q, bool& empty) {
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
APIDOC_FORCE_INLINE const Reader::Byte* Reader::scanAttribute(const Byte* q) {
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
  const std::size_t before = namespaces_.count();
  if (!declaresNamespaces_) return before;
  for (const Attribute& attribute : attributes_) {
    if (attribute.prefix == "xmlns") {
      namespaces_.bind(attribute.local, attribute.value);
    } else if (attribute.prefix.empty() && attribute.local == "xmlns") {
      namespaces_.bind({}, attribute.value);
    }
  }
  return before;
}

APIDOC_FORCE_INLINE void Reader::openElement(std::string_view name, const NameParts& parts,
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

// A document type declaration or another "<!" declaration, whose content is not looked at.
const Reader::Byte* Reader::doctype(const Byte* q) {
  const Byte* const after = skipDeclaration(q, end_);
  return after != nullptr ? after : failEof();
}

// The usual start of an attribute, far from the end of the content: a plain name (see scanName)
// directly followed by "=" and a quote. Returns the quote, or nullptr for anything else.
APIDOC_FORCE_INLINE const Reader::Byte* Reader::plainNameAndEquals(const Byte* q, NameParts& parts) const {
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
APIDOC_FORCE_INLINE const Reader::Byte* Reader::scanName(const Byte* q, Fault noName, NameParts& parts) {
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

APIDOC_NO_INLINE const Reader::Byte* Reader::scanOtherName(const Byte* q, Fault noName, NameParts& parts) {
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
APIDOC_FORCE_INLINE const Reader::Byte* Reader::scanValue(const Byte* q) {
  const Byte quoteChar = *q++;
  const Byte* const stop = skipValue(q, end_, near_, quoteChar);
  if (stop != end_ && *stop == quoteChar) {
    attributes_.back().value = view(q, stop);
    return stop + 1;
  }
  return decodeValue(q, stop, quoteChar);
}

// A value is checked and, where it holds references or carriage returns, decoded in the same
// pass: the text before the first of them is copied into scratch_ when it is met, and from there
// on each plain run as it ends. `from` is the value's first byte, `q` the first byte that needs
// a look.
APIDOC_NO_INLINE const Reader::Byte* Reader::decodeValue(const Byte* const from, const Byte* q,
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
