#pragma once
// A strict, pull-style XML 1.0 reader over a byte buffer. It hands out element starts and ends;
// everything between them (text, CDATA, comments, processing instructions, declarations) is
// checked for well-formedness and dropped. It never reads past the point it has reported, so a
// caller that stops after the root element's end leaves the rest of the content unread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "descriptor/decode_error.hpp"

namespace descriptor::xml {

struct Attribute {
  std::string_view prefix;  // empty when the name has none
  std::string_view local;
  std::string_view value;  // references replaced, line ends normalised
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

  Event next();

  // The element of the last Start event; valid until the next call of next().
  const StartTag& start() const { return start_; }

  // The namespace of the last Start event's element: the URI bound to its prefix (or the default
  // namespace when it has none), or the prefix itself when nothing binds it.
  std::string startSpace() const;

  const DecodeError& error() const { return error_; }

 private:
  using Byte = unsigned char;

  struct OpenElement {
    const unsigned char* name;  // the qualified name as written; it ends at the first non-name byte
    std::size_t bindings;       // namespace bindings in force before this element's own
  };

  struct NameParts {
    std::string_view prefix;
    std::string_view local;
  };

  // The first character in a text or value that is no valid UTF-8 or not allowed; reported once
  // the text has been read without a syntax error.
  struct BadChar {
    bool found = false;
    bool invalidUtf8 = false;
    char32_t cp = 0;
    void note(bool utf8, char32_t c) {
      if (!found) *this = BadChar{true, utf8, c};
    }
  };

  Event startTag();
  Event endTag();
  bool characterData();
  bool processingInstruction();
  bool markup();
  bool comment(const Byte* q);
  bool cdata(const Byte* q);
  bool doctype(const Byte* q);
  void closeElement();

  // Reads the name at `q`. Returns its end, or nullptr after reporting a problem (`noName` when
  // no name starts at `q`).
  const Byte* scanName(const Byte* q, std::string_view noName);
  static NameParts splitName(std::string_view name);
  // Reads a quoted value whose opening quote is at `q`; returns the byte after the closing quote.
  const Byte* scanValue(const Byte* q, Attribute& attribute, std::size_t index);
  // Checks the reference at `q` ("&" ...) in a text whose bad characters so far are `bad`;
  // returns the byte after it, nullptr after an error.
  const Byte* scanReference(const Byte* q, char32_t& cp, const BadChar& bad);
  const Byte* scanOther(const Byte* q, BadChar& bad) const;
  void decodeValue(const Byte* from, const Byte* to);
  bool checkDeclaration(std::string_view content);

  void bind(std::string_view prefix, std::string_view uri);

  Event fail(const Byte* at, std::string_view text);
  Event failEof() { return fail(end_, "unexpected EOF"); }
  bool failBad(const Byte* at, const BadChar& bad);
  // The content ended inside a text: a bad character read before that is the first fault.
  void failCutShort(const BadChar& bad);

  std::string_view view(const Byte* from, const Byte* to) const {
    return {reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from)};
  }

  const Byte* begin_;
  const Byte* p_;
  const Byte* end_;
  bool pendingClose_ = false;
  bool failed_ = false;
  DecodeError error_;

  std::vector<OpenElement> open_;
  std::vector<Attribute> attributes_;
  std::vector<std::pair<std::size_t, std::size_t>> decoded_;  // per attribute: where in scratch_ its
                                                              // decoded value is, or not there
  std::string scratch_;
  StartTag start_;

  // Namespace bindings: prefix ("" for the default namespace) to the URIs in force, innermost
  // last, and the prefixes in the order they were bound so that a closing element can undo its
  // own. Both stay empty for a document that declares no namespace.
  std::unordered_map<std::string, std::vector<std::string>> namespaces_;
  std::vector<std::string> bound_;
};

}  // namespace descriptor::xml
