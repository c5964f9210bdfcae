#pragma once
// Unicode's simple lower-case mapping, for the lower-cased texts of the document.
#include <string>
#include <string_view>

namespace apidoc {

// The Unicode simple lower-case mapping of one code point (itself when it has none).
char32_t simpleLowerCase(char32_t codePoint);

// Lower-cases UTF-8 `value` code point by code point with the simple mapping. Each byte at which no
// valid UTF-8 sequence starts becomes U+FFFD.
std::string unicodeLower(std::string_view value);

}  // namespace apidoc
