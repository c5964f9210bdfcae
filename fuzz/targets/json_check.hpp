/*
 * Checks a text as exactly one JSON value by recursive descent over a single cursor. valid()
 * parses one value and then demands the end of input; value() picks a rule from the first byte and
 * recurses through object and array with a depth count. Every rule moves the shared index i_ past
 * what it accepted and returns false at the first byte it cannot take. A checker therefore serves
 * one call to valid().
 */
#pragma once
// A strict checker of JSON texts: one value, no white space outside strings is required, every
// string valid UTF-8 with only legal escapes. Enough to tell whether the serialiser wrote JSON.
#include <string_view>

namespace fuzz {

class JsonChecker {
 public:
  explicit JsonChecker(std::string_view text) : s_(text) {}

  bool valid() {
    if (!value(0)) return false;
    skipSpace();
    return i_ == s_.size();
  }

 private:
  bool value(int depth) {
    // Nesting deeper than 200 levels is refused, which also bounds the recursion.
    if (depth > 200) return false;
    skipSpace();
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        // Any other byte must start a number, so an unknown byte fails in number().
        return number();
    }
  }

  bool object(int depth) {
    ++i_;
    skipSpace();
    if (peek('}')) return ++i_, true;
    for (;;) {
      skipSpace();
      // Keys must be strings; string() itself steps over the opening quote that peek found.
      if (!peek('"') || !string()) return false;
      skipSpace();
      if (!peek(':')) return false;
      ++i_;
      if (!value(depth + 1)) return false;
      skipSpace();
      if (peek('}')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
    }
  }

  bool array(int depth) {
    ++i_;
    skipSpace();
    if (peek(']')) return ++i_, true;
    for (;;) {
      if (!value(depth + 1)) return false;
      skipSpace();
      if (peek(']')) return ++i_, true;
      if (!peek(',')) return false;
      ++i_;
    }
  }

  bool string() {
    ++i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') return ++i_, true;
      // Raw control bytes below 0x20 must be escaped inside a string.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        const char e = s_[i_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++i_)
            if (i_ >= s_.size() || !isHex(s_[i_])) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      } else if (c < 0x80) {
        ++i_;
      } else if (!utf8Sequence()) {
        return false;
      }
    }
    // The input ended before the closing quote.
    return false;
  }

  bool utf8Sequence() {
    const auto c = static_cast<unsigned char>(s_[i_]);
    int n;
    unsigned cp;
    // n counts continuation bytes. Lead bytes C0, C1 and F5 upward are refused, since they could
    // only encode overlong or out-of-range values.
    if (c >= 0xC2 && c <= 0xDF)
      n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3, cp = c & 0x07;
    else
      return false;
    // i_ + n is the index of the last continuation byte, which must lie inside the text.
    if (i_ + n >= s_.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(s_[i_ + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    // Refuses overlong forms, values above 0x10FFFF and surrogates. E2 82 AC gives 0x20AC and
    // passes; F4 90 80 80 gives 0x110000 and fails.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i_ += n + 1;
    return true;
  }

  bool number() {
    const size_t start = i_;
    if (peek('-')) ++i_;
    // A leading 0 takes no further digits. In "01" the number ends after the 0, and the caller
    // then fails on the "1".
    if (peek('0'))
      ++i_;
    else if (!digits())
      return false;
    if (peek('.')) {
      ++i_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++i_;
      if (peek('+') || peek('-')) ++i_;
      if (!digits()) return false;
    }
    return i_ > start;
  }

  bool digits() {
    const size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  static bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  std::string_view s_;
  size_t i_ = 0;
};

inline bool isJson(std::string_view text) {
  return JsonChecker(text).valid();
}

}  // namespace fuzz
