#pragma once
// Percent-encoding (RFC 3986) and the URI character classes it is defined over.
#include <optional>
#include <string>
#include <string_view>

#include "text/ascii.hpp"

namespace text {

// unreserved: letters, digits and "-._~", never escaped.
constexpr bool isUriUnreserved(char32_t c) {
  return isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// sub-delims: "!$&'()*+,;=".
constexpr bool isUriSubDelim(char32_t c) {
  return c < 0x80 && std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// `value` with every byte for which `escaped` holds written as "%" and two upper-case hex digits.
std::string percentEscape(std::string_view value, bool (*escaped)(unsigned char));

// `value` with each "%" and the two hex digits after it replaced by the byte they stand for;
// nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view value);
// The same into `out`, whose room is reused; false where the above gives nothing.
bool percentDecode(std::string_view value, std::string& out);

}  // namespace text
