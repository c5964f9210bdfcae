#pragma once
// Slash-separated URL path helpers for the file server.
#include <string>
#include <string_view>

namespace static_tree {

// The shortest equivalent of `path`: runs of "/" become one, "." elements go, ".." removes the
// element before it without climbing above the root; a rooted path stays rooted, an empty
// result is ".". Like path cleaning everywhere, a trailing "/" is dropped.
std::string cleanPath(std::string_view path);

// The last element of `path`, trailing slashes ignored; "." for an empty path, "/" for one made
// only of slashes.
std::string_view lastElement(std::string_view path);

// `name` written as a relative URL path: bytes other than letters, digits, "-._~" and
// "$&+,/:;=@" are percent-escaped, and a first segment holding ":" is preceded by "./" so that
// it is not read as a scheme.
std::string escapeRelativePath(std::string_view name);

// `text` with "&", "<", ">", '"' and "'" replaced by character references.
std::string escapeHtml(std::string_view text);

}  // namespace static_tree
