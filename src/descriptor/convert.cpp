/*
 * Converts attribute texts to booleans and 64-bit integers, and quotes values for messages. Both
 * parsers take an empty value as false or 0 and trim any other value before reading it. Every
 * failure goes through conversionError, which names the conversion, the quoted trimmed value and
 * the reason. quote depends on isPrintable, which reads printableRanges as sorted by first.
 */
#include "descriptor/convert.hpp"

#include <algorithm>

#include "descriptor/unicode_printable.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace descriptor {

namespace {

// For example "parse integer: parsing \"12x\": invalid syntax".
DecodeError conversionError(std::string_view words, std::string_view value, std::string_view reason) {
  std::string message(words);
  message.append(": parsing ").append(quote(value)).append(": ").append(reason);
  return DecodeError{std::move(message)};
}

// `value` (not empty) without leading and trailing Unicode white space. Values are nearly always
// written bare: only one whose first or last byte may belong to a space character needs the
// full trimming.
std::string_view trimSpace(std::string_view value) {
  // Bytes up to 0x20, and every non-ASCII byte, may be part of a space character; trimUnicodeSpace
  // then decides. Callers check for an empty value first, as front() needs one.
  auto mayBeSpace = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x80;
  };
  return mayBeSpace(value.front()) || mayBeSpace(value.back()) ? text::trimUnicodeSpace(value) : value;
}

}  // namespace

bool isPrintable(char32_t cp) {
  // The ASCII space through '~' are printable; controls and DEL are not.
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  const auto ranges = printableRanges();
  // The first range that starts after cp; only the range before it can hold cp.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != ranges.begin() && cp <= std::prev(it)->last;
}

std::string quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  auto p = reinterpret_cast<const unsigned char*>(value.data());
  const auto end = p + value.size();
  while (p < end) {
    char32_t cp = 0;
    const std::size_t size = text::decodeUtf8(p, end, cp);
    // A byte that starts no valid sequence is escaped on its own, and decoding resumes at the next
    // byte.
    if (size == 0) {
      out.append("\\x");
      text::appendHex(out, *p, 2, text::HexCase::Lower);
      ++p;
      continue;
    }
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (isPrintable(cp)) {
      out.append(reinterpret_cast<const char*>(p), size);
    } else {
      switch (cp) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default:
          // Controls without a named escape get two hex digits (0x1B is \x1b); other characters
          // that are not printable get four or eight digits, depending on whether they lie above
          // U+FFFF.
          if (cp < 0x20 || cp == 0x7F) {
            out.append("\\x");
            text::appendHex(out, cp, 2, text::HexCase::Lower);
          } else if (cp < 0x10000) {
            out.append("\\u");
            text::appendHex(out, cp, 4, text::HexCase::Lower);
          } else {
            out.append("\\U");
            text::appendHex(out, cp, 8, text::HexCase::Lower);
          }
      }
    }
    p += size;
  }
  out.push_back('"');
  return out;
}

std::optional<DecodeError> parseBoolText(std::string_view value, bool& out) {
  if (value.empty()) {
    out = false;
    return std::nullopt;
  }
  // Only these exact spellings are accepted: "tRUE" or "yes" is a syntax error.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  const std::string_view trimmed = trimSpace(value);
  for (std::string_view yes : kTrue) {
    if (trimmed == yes) {
      out = true;
      return std::nullopt;
    }
  }
  for (std::string_view no : kFalse) {
    if (trimmed == no) {
      out = false;
      return std::nullopt;
    }
  }
  return conversionError("parse boolean", trimmed, "invalid syntax");
}

std::optional<DecodeError> parseInt64(std::string_view value, std::int64_t& out) {
  if (value.empty()) {
    out = 0;
    return std::nullopt;
  }
  const std::string_view trimmed = trimSpace(value);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return conversionError("parse integer", trimmed, "invalid syntax");
  // The magnitude is gathered unsigned; a digit that would overflow only marks the value as too
  // large, so that a later non-digit still makes it a syntax error.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  bool tooLarge = false;
  for (char c : digits) {
    if (!text::isAsciiDigit(c)) return conversionError("parse integer", trimmed, "invalid syntax");
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests magnitude*10+digit > limit without overflowing. With limit 9223372036854775807 and
    // magnitude 922337203685477580, the bound is 922337203685477580 for the digit 7, which fits,
    // and 922337203685477579 for the digit 8, which is too large.
    if (tooLarge || magnitude > (limit - digit) / 10) {
      tooLarge = true;
      continue;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (tooLarge) return conversionError("parse integer", trimmed, "value out of range");
  // Unsigned negation wraps, so a magnitude of 2^63 becomes INT64_MIN.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return std::nullopt;
}

}  // namespace descriptor
