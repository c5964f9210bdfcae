#pragma once
// URL path helpers of the file server; cleaning and HTML escaping are shared with the router
// (http/path.hpp).
#include <string>
#include <string_view>

namespace static_tree {

// The last element of `path`, trailing slashes ignored; "." for an empty path, "/" for one made
// only of slashes.
std::string_view lastElement(std::string_view path);

// `name` written as a relative URL path: bytes other than letters, digits, "-._~" and
// "$&+,/:;=@" are percent-escaped, and a first segment holding ":" is preceded by "./" so that
// it is not read as a scheme.
std::string escapeRelativePath(std::string_view name);

}  // namespace static_tree
