#pragma once
// URL path helpers of the file server; cleaning and HTML escaping are shared with the router
// (http/path.hpp).
#include <string>
#include <string_view>

namespace file_server {

// The last element of `path`, trailing slashes ignored; "." for an empty path, "/" for one made
// only of slashes.
std::string_view lastElement(std::string_view path);

// `path` with every byte other than letters, digits, "-._~" and "$&+,/:;=@" percent-escaped, so
// that "?", "#", "%", blanks, controls and non-ASCII bytes stay part of the path.
std::string escapeUrlPath(std::string_view path);

// `name` escaped as above and, when its first segment holds ":", preceded by "./" so that it is
// not read as a scheme: a relative reference that resolves to `name` itself.
std::string escapeRelativePath(std::string_view name);

}  // namespace file_server
