#include "descriptor/xml_reader.hpp"

#include <cstring>
#include <optional>

#include "descriptor/convert.hpp"
#include "descriptor/xml_chars.hpp"

namespace descriptor::xml {

namespace {

using Byte = unsigned char;

constexpr std::size_t kRaw = static_cast<std::size_t>(-1);

// Skips bytes of class `K`, four at a time while there are four left.
template <CharClass K>
const Byte* skipPlain(const Byte* q, const Byte* end) {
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

const Byte* skipSpace(const Byte* q, const Byte* end) {
  while (q < end && is(*q, kSpace)) ++q;
  return q;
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
      std::uint32_t digit;
      if (*q >= '0' && *q <= '9') {
        digit = *q - '0';
      } else if (hex && *q >= 'a' && *q <= 'f') {
        digit = *q - 'a' + 10;
      } else if (hex && *q >= 'A' && *q <= 'F') {
        digit = *q - 'A' + 10;
      } else {
        break;
      }
      if (!tooLarge) {
        value = value * (hex ? 16 : 10) + digit;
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

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string codePoint(char32_t cp) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (char32_t v = cp; v != 0; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return "U+" + digits;
}

}  // namespace

Reader::Reader(std::string_view content)
    : begin_(reinterpret_cast<const Byte*>(content.data())), p_(begin_), end_(begin_ + content.size()) {}

Event Reader::next() {
  if (failed_) return Event::Error;
  if (pendingClose_) {
    pendingClose_ = false;
    closeElement();
    return Event::End;
  }
  while (p_ < end_) {
    if (*p_ != '<') {
      if (!characterData()) return Event::Error;
      continue;
    }
    if (end_ - p_ < 2) return failEof();
    switch (p_[1]) {
      case '/':
        return endTag();
      case '?':
        if (!processingInstruction()) return Event::Error;
        break;
      case '!':
        if (!markup()) return Event::Error;
        break;
      default:
        return startTag();
    }
  }
  if (open_.empty()) return Event::Eof;
  return failEof();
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

Event Reader::startTag() {
  const Byte* q = p_ + 1;
  const Byte* nameEnd = scanName(q, "expected element name after <");
  if (nameEnd == nullptr) return Event::Error;
  const NameParts name = splitName(view(q, nameEnd));
  const Byte* const qualified = q;
  q = nameEnd;

  attributes_.clear();
  decoded_.clear();
  scratch_.clear();
  bool empty = false;
  for (;;) {
    q = skipSpace(q, end_);
    if (q == end_) return failEof();
    if (*q == '/') {
      if (++q == end_) return failEof();
      if (*q != '>') return fail(q + 1, "expected /> in element");
      ++q;
      empty = true;
      break;
    }
    if (*q == '>') {
      ++q;
      break;
    }
    const Byte* attributeEnd = scanName(q, "expected attribute name in element");
    if (attributeEnd == nullptr) return Event::Error;
    const NameParts attributeName = splitName(view(q, attributeEnd));
    q = skipSpace(attributeEnd, end_);
    if (q == end_) return failEof();
    if (*q != '=') return fail(q + 1, "attribute name without = in element");
    q = skipSpace(q + 1, end_);
    if (q == end_) return failEof();
    if (*q != '"' && *q != '\'') return fail(q + 1, "unquoted or missing attribute value in element");
    attributes_.push_back(Attribute{attributeName.prefix, attributeName.local, {}});
    decoded_.push_back({kRaw, 0});
    q = scanValue(q, attributes_.back(), attributes_.size() - 1);
    if (q == nullptr) return Event::Error;
  }
  p_ = q;

  for (std::size_t i = 0; i < attributes_.size(); ++i) {
    if (decoded_[i].first != kRaw)
      attributes_[i].value = std::string_view(scratch_).substr(decoded_[i].first, decoded_[i].second);
  }
  const std::size_t bindingsBefore = bound_.size();
  for (const Attribute& attribute : attributes_) {
    if (attribute.prefix == "xmlns") {
      bind(attribute.local, attribute.value);
    } else if (attribute.prefix.empty() && attribute.local == "xmlns") {
      bind({}, attribute.value);
    }
  }
  open_.push_back(OpenElement{qualified, bindingsBefore});
  start_ = StartTag{name.prefix, name.local, attributes_};
  pendingClose_ = empty;
  return Event::Start;
}

Event Reader::endTag() {
  const Byte* q = p_ + 2;
  if (q == end_) return failEof();
  const Byte* nameEnd = scanName(q, "expected element name after </");
  if (nameEnd == nullptr) return Event::Error;
  const std::string_view qualified = view(q, nameEnd);
  const NameParts name = splitName(qualified);
  q = skipSpace(nameEnd, end_);
  if (q == end_) return failEof();
  if (*q != '>') {
    return fail(q + 1, "invalid characters between </" + std::string(name.local) + " and >");
  }
  ++q;
  if (open_.empty()) return fail(q, "unexpected end element </" + std::string(name.local) + ">");

  const Byte* openName = open_.back().name;
  const std::string_view openQualified = view(openName, skipPlain<kNameByte>(openName, end_));
  if (openQualified != qualified) {
    const NameParts open = splitName(openQualified);
    if (open.local != name.local) {
      return fail(q,
                  "element <" + std::string(open.local) + "> closed by </" + std::string(name.local) + ">");
    }
    // Same local name under another prefix.
    return fail(q,
                "element <" + std::string(openQualified) + "> closed by </" + std::string(qualified) + ">");
  }
  p_ = q;
  closeElement();
  return Event::End;
}

void Reader::closeElement() {
  const std::size_t keep = open_.back().bindings;
  while (bound_.size() > keep) {
    const auto it = namespaces_.find(bound_.back());
    it->second.pop_back();
    if (it->second.empty()) namespaces_.erase(it);
    bound_.pop_back();
  }
  open_.pop_back();
}

void Reader::bind(std::string_view prefix, std::string_view uri) {
  namespaces_[std::string(prefix)].emplace_back(uri);
  bound_.emplace_back(prefix);
}

bool Reader::characterData() {
  const Byte* q = p_;
  BadChar bad;
  for (;;) {
    q = skipPlain<kTextPlain>(q, end_);
    if (q == end_ || *q == '<') break;
    if (*q == ']') {
      if (isClosedBy(q, end_)) return fail(q + 3, "unescaped ]]> not in CDATA section"), false;
      ++q;
    } else if (*q == '&') {
      char32_t cp = 0;
      q = scanReference(q, cp, bad);
      if (q == nullptr) return false;
      if (!isAllowedChar(cp)) bad.note(false, cp);
    } else {
      q = scanOther(q, bad);
    }
  }
  p_ = q;
  return !bad.found || failBad(q, bad);
}

bool Reader::processingInstruction() {
  const Byte* q = p_ + 2;
  if (q == end_) return failEof(), false;
  const Byte* targetEnd = scanName(q, "expected target name after <?");
  if (targetEnd == nullptr) return false;
  const std::string_view target = view(q, targetEnd);
  const Byte* body = skipSpace(targetEnd, end_);
  q = body;
  for (;;) {
    q = static_cast<const Byte*>(std::memchr(q, '?', static_cast<std::size_t>(end_ - q)));
    if (q == nullptr || end_ - q < 2) return failEof(), false;
    if (q[1] == '>') break;
    ++q;
  }
  p_ = q + 2;
  return target != "xml" || checkDeclaration(view(body, q));
}

bool Reader::checkDeclaration(std::string_view content) {
  const std::optional<std::string_view> version = pseudoAttribute(content, "version");
  if (version && *version != "1.0") {
    error_.message = "xml: unsupported version " + quote(*version) + "; only version 1.0 is supported";
    failed_ = true;
    return false;
  }
  const std::optional<std::string_view> encoding = pseudoAttribute(content, "encoding");
  if (encoding && !equalsIgnoringAsciiCase(*encoding, "utf-8")) {
    error_.message = "xml: encoding " + quote(*encoding) +
                     " declared but no converter for other character sets is available";
    failed_ = true;
    return false;
  }
  return true;
}

bool Reader::markup() {
  const Byte* q = p_ + 2;
  if (q == end_) return failEof(), false;
  if (*q == '-') return comment(q + 1);
  if (*q == '[') return cdata(q + 1);
  return doctype(q + 1);
}

bool Reader::comment(const Byte* q) {
  if (q == end_) return failEof(), false;
  if (*q != '-') return fail(q + 1, "invalid sequence <!- not part of <!--"), false;
  ++q;
  for (;;) {
    q = static_cast<const Byte*>(std::memchr(q, '-', static_cast<std::size_t>(end_ - q)));
    if (q == nullptr || end_ - q < 2) return failEof(), false;
    if (q[1] != '-') {
      ++q;
      continue;
    }
    if (end_ - q < 3) return failEof(), false;
    if (q[2] != '>') return fail(q + 3, "invalid sequence \"--\" not allowed in comments"), false;
    p_ = q + 3;
    return true;
  }
}

bool Reader::cdata(const Byte* q) {
  for (const char expected : std::string_view("CDATA[")) {
    if (q == end_) return failEof(), false;
    if (*q != static_cast<Byte>(expected)) return fail(q + 1, "invalid <![ sequence"), false;
    ++q;
  }
  BadChar bad;
  for (;;) {
    q = skipPlain<kTextPlain>(q, end_);
    if (q == end_) return fail(end_, "unexpected EOF in CDATA section"), false;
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
  p_ = q;
  return !bad.found || failBad(q, bad);
}

// A document type declaration or another "<!" declaration: read up to its matching ">", with
// quoted text and nested comments not counting. Its content is not looked at otherwise.
bool Reader::doctype(const Byte* q) {
  Byte inQuote = 0;
  std::size_t depth = 0;
  for (;;) {
    if (q == end_) return failEof(), false;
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
          if (q == end_) return failEof(), false;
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
          if (q == end_) return failEof(), false;
          b = *q++;
          if (b0 == '-' && b1 == '-' && b == '>') break;
          b0 = b1;
          b1 = b;
        }
      }
    }
  }
  p_ = q;
  return true;
}

const Reader::Byte* Reader::scanName(const Byte* q, std::string_view noName) {
  if (!is(*q, kNameByte)) {
    fail(q, noName);
    return nullptr;
  }
  const Byte* name = q;
  Byte high = 0;
  while (q < end_ && is(*q, kNameByte)) high |= *q++;
  if (q == end_) {
    failEof();
    return nullptr;
  }
  // Every byte is a name byte already; an ASCII name only needs a proper first character.
  const bool valid = (high & 0x80) == 0 ? !((*name >= '0' && *name <= '9') || *name == '.' || *name == '-')
                                        : isXmlName(view(name, q));
  if (!valid) {
    fail(q, "invalid XML name: " + std::string(view(name, q)));
    return nullptr;
  }
  return q;
}

// A name with one colon inside it has a prefix. A leading or trailing colon, or a second one,
// leaves the name without a prefix: its local name is the whole name.
Reader::NameParts Reader::splitName(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size() ||
      name.find(':', colon + 1) != std::string_view::npos) {
    return NameParts{{}, name};
  }
  return NameParts{name.substr(0, colon), name.substr(colon + 1)};
}

const Reader::Byte* Reader::scanValue(const Byte* q, Attribute& attribute, std::size_t index) {
  const Byte quoteChar = *q++;
  const Byte* const from = q;
  bool needsDecoding = false;
  BadChar bad;
  for (;;) {
    q = skipPlain<kAttrPlain>(q, end_);
    if (q == end_) {
      failCutShort(bad);
      return nullptr;
    }
    const Byte c = *q;
    if (c == quoteChar) break;
    switch (c) {
      case '"':
      case '\'':
        ++q;
        break;
      case '<':
        fail(q + 1, "unescaped < inside quoted string");
        return nullptr;
      case ']':
        if (isClosedBy(q, end_)) {
          fail(q + 3, "unescaped ]]> not in CDATA section");
          return nullptr;
        }
        ++q;
        break;
      case '&': {
        char32_t cp = 0;
        q = scanReference(q, cp, bad);
        if (q == nullptr) return nullptr;
        if (!isAllowedChar(cp)) bad.note(false, cp);
        needsDecoding = true;
        break;
      }
      case '\r':
        needsDecoding = true;
        ++q;
        break;
      default:
        q = scanOther(q, bad);
    }
  }
  const Byte* const to = q++;
  if (bad.found) {
    failBad(q, bad);
    return nullptr;
  }
  if (needsDecoding) {
    const std::size_t offset = scratch_.size();
    decodeValue(from, to);
    decoded_[index] = {offset, scratch_.size() - offset};
  } else {
    attribute.value = view(from, to);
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
      failCutShort(bad);
      return nullptr;
    case Reference::NoSemicolon:
      fail(ref.next, "invalid character entity " + std::string(view(q, ref.next)) + " (no semicolon)");
      return nullptr;
    case Reference::Invalid:
      fail(ref.next, "invalid character entity " + std::string(view(q, ref.next)));
      return nullptr;
  }
  return nullptr;
}

// A control character or the start of a multi-byte sequence.
const Reader::Byte* Reader::scanOther(const Byte* q, BadChar& bad) const {
  if (*q < 0x80) {
    if (!isAllowedChar(*q)) bad.note(false, *q);
    return q + 1;
  }
  char32_t cp = 0;
  const std::size_t size = decodeUtf8(q, end_, cp);
  if (size == 0) {
    bad.note(true, 0);
    return q + 1;
  }
  if (!isAllowedChar(cp)) bad.note(false, cp);
  return q + size;
}

// Builds a value that holds references or carriage returns; the references were checked before.
void Reader::decodeValue(const Byte* from, const Byte* to) {
  while (from < to) {
    const Byte* q = from;
    while (q < to && *q != '&' && *q != '\r') ++q;
    scratch_.append(view(from, q));
    if (q == to) break;
    if (*q == '\r') {
      scratch_.push_back('\n');
      ++q;
      if (q < to && *q == '\n') ++q;
    } else {
      const Reference ref = readReference(q, to);
      appendUtf8(scratch_, ref.cp);
      q = ref.next;
    }
    from = q;
  }
}

Event Reader::fail(const Byte* at, std::string_view text) {
  std::size_t line = 1;
  for (const Byte* q = begin_; q < at; ++line, ++q) {
    q = static_cast<const Byte*>(std::memchr(q, '\n', static_cast<std::size_t>(at - q)));
    if (q == nullptr) break;
  }
  error_.message = "XML syntax error on line " + std::to_string(line) + ": " + std::string(text);
  failed_ = true;
  return Event::Error;
}

void Reader::failCutShort(const BadChar& bad) {
  if (bad.found) {
    failBad(end_, bad);
  } else {
    failEof();
  }
}

bool Reader::failBad(const Byte* at, const BadChar& bad) {
  fail(at, bad.invalidUtf8 ? std::string("invalid UTF-8") : "illegal character code " + codePoint(bad.cp));
  return false;
}

}  // namespace descriptor::xml
