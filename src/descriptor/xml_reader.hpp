#pragma once
// A strict, pull-style XML 1.0 reader over a byte buffer. It hands out element starts and ends;
// everything between them (text, CDATA, comments, processing instructions, declarations) is
// checked for well-formedness and dropped. It never reads past the point it has reported, so a
// caller that stops after the root element's end leaves the rest of the content unread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptor/decode_error.hpp"
#include "descriptor/xml_namespaces.hpp"
#include "descriptor/xml_scratch.hpp"

namespace descriptor::xml {

struct Attribute {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
  std::string_view value;  // references replaced, line ends normalised
  bool decoded = false;    // the value is the reader's own copy, valid until next(); otherwise
                           // it points into the content
};

struct StartTag {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
  std::span<const Attribute> attributes;
};

enum class Event {
  Start,  // an element opened; see start()
  End,    // the innermost open element closed (also right after an empty-element tag)
  Eof,    // the content ended outside every element
  Error,  // see error(); every later call returns Error again
};

class Reader {
 public:
  explicit Reader(std::string_view content);

  Event next() {
    if (failure_.fault != Fault::None) return Event::Error;
    // Most elements are empty-element tags: their end is handed out here, without a call.
    if (pendingClose_) {
      pendingClose_ = false;
      closeElement();
      return Event::End;
    }
    return read();
  }

  // The element of the last Start event; valid until the next call of next().
  const StartTag& start() const { return start_; }

  // The namespace of the last Start event's element: the URI bound to its prefix (or the default
  // namespace when it has none), or the prefix itself when nothing binds it.
  std::string startSpace() const;

  // The message for the problem that ended reading.
  DecodeError error() const;

 private:
  using Byte = unsigned char;

  // What ended reading. The comments name what the message quotes.
  enum class Fault : std::uint8_t {
    None,
    Eof,
    EofInCdata,
    NoElementName,     // after "<"
    NoEndElementName,  // after "</"
    NoTargetName,      // after "<?"
    InvalidName,       // text: the name
    NoAttributeName,
    NoEquals,
    UnquotedValue,
    NoEmptyElementEnd,  // "/" without ">"
    JunkInEndTag,       // text: the end tag's local name
    UnexpectedEnd,      // text: the end tag's local name
    Mismatch,           // text: the open element's local name, other: the end tag's
    LessThanInValue,
    InvalidEntity,             // text: the reference from "&" to ";"
    InvalidEntityNoSemicolon,  // text: the reference up to where ";" should be
    InvalidUtf8,
    IllegalChar,  // cp
    CdataEndInText,
    HyphensInComment,
    BadCommentStart,
    BadCdataStart,
    Version,   // text: the declared version
    Encoding,  // text: the declared encoding
  };

  // The one record of a failure; error() turns it into the message. `at` is where the problem
  // was found: the line number counts the line feeds before it. The texts point into the content.
  struct Failure {
    Fault fault = Fault::None;
    const Byte* at = nullptr;
    std::string_view text;
    std::string_view other;
    char32_t cp = 0;
  };

  // The first character in a text or value that is no valid UTF-8 or not allowed; reported where
  // the text ends, or where a later syntax fault or the end of the content cuts it short.
  struct BadChar {
    Fault fault = Fault::None;
    char32_t cp = 0;
    bool found() const { return fault != Fault::None; }
    void note(Fault f, char32_t c) {
      if (!found()) *this = BadChar{f, c};
    }
  };

  struct OpenElement {
    std::string_view name;  // the qualified name as written
    std::size_t bindings;   // namespace bindings in force before this element's own
  };

  struct NameParts {
    std::string_view prefix;
    std::string_view local;
  };

  // Every step takes the position to read from and returns the position after what it read,
  // or nullptr once it has recorded a failure with fail().

  // next() past a pending end: reads up to the next event.
  Event read();
  const Byte* startTag(const Byte* q);
  const Byte* scanAttributes(const Byte* q, bool& empty);
  const Byte* scanAttribute(const Byte* q);
  // Reads a quoted value whose opening quote is at `q` into the last attribute.
  const Byte* scanValue(const Byte* q);
  const Byte* decodeValue(const Byte* from, const Byte* q, Byte quoteChar);
  const Byte* endTag(const Byte* q);
  const Byte* characterData(const Byte* q);
  const Byte* processingInstruction(const Byte* q);
  const Byte* checkDeclaration(const Byte* from, const Byte* to);
  const Byte* markup(const Byte* q);
  const Byte* comment(const Byte* q);
  const Byte* cdata(const Byte* q);
  const Byte* doctype(const Byte* q);
  // Reads the name at `q` into `parts`; `noName` is the failure when no name starts there.
  const Byte* scanName(const Byte* q, Fault noName, NameParts& parts);
  const Byte* scanOtherName(const Byte* q, Fault noName, NameParts& parts);
  const Byte* plainNameAndEquals(const Byte* q, NameParts& parts) const;
  // Checks the reference at `q` ("&" ...) in a text whose bad characters so far are `bad`, and
  // gives the character it stands for in `cp`.
  const Byte* scanReference(const Byte* q, char32_t& cp, const BadChar& bad);
  const Byte* scanOther(const Byte* q, BadChar& bad) const;

  static NameParts splitName(std::string_view name);
  std::size_t bindDeclaredNamespaces();
  void openElement(std::string_view name, const NameParts& parts, std::size_t bindingsBefore, bool empty);
  // Most elements bind no namespace: closing one only forgets it.
  void closeElement() {
    if (namespaces_.count() > open_.back().bindings) namespaces_.unbindTo(open_.back().bindings);
    open_.pop_back();
  }

  Event settle(const Byte* next, Event event);
  const Byte* fail(Fault fault, const Byte* at, std::string_view text = {}, std::string_view other = {});
  const Byte* failEof() { return fail(Fault::Eof, end_); }
  const Byte* failBad(const Byte* at, const BadChar& bad);
  // A syntax fault (`fault` at `at`) in a text whose bad characters so far are `bad`: a bad
  // character read before it is the first fault, reported where reading stopped.
  const Byte* failAfter(const BadChar& bad, Fault fault, const Byte* at, std::string_view text = {});
  std::string syntaxText() const;

  std::string_view view(const Byte* from, const Byte* to) const {
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
  }

  const Byte* begin_;
  const Byte* p_;
  const Byte* end_;
  const Byte* near_;  // before it, reading need not count what is left (nearEnd(), xml_scan.hpp)
  bool pendingClose_ = false;
  Failure failure_;

  std::vector<OpenElement> open_;
  std::vector<Attribute> attributes_;
  Scratch scratch_;
  bool declaresNamespaces_ = false;  // whether the tag being read has an xmlns attribute
  StartTag start_;

  Namespaces namespaces_;
};

}  // namespace descriptor::xml
