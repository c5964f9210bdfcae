#pragma once
#include <string>

namespace platform {

// The whole content of the file at `path` (UTF-8 on every host), read as bytes. A file that cannot be opened
// yields nothing, and a read that fails part-way yields what was read before: callers see no error.
std::string readWholeFile(const std::string& path);

}  // namespace platform
