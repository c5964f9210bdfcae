#pragma once
// Content sniffing: a body's type judged from its first bytes.
#include <cstddef>
#include <string_view>

namespace http {

// How many bytes at the start of a body sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// The content type of `data` judged from its first kSniffLength bytes by the WHATWG MIME Sniffing rules
// (signatures for markup, images, audio, video, fonts and archives; otherwise text or binary).
// Always returns a valid type; "text/plain; charset=utf-8" for text without a signature.
std::string_view detectContentType(std::string_view data);

}  // namespace http
