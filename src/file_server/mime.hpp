#pragma once
// Content types of served files, judged by the file name's extension.
#include <optional>
#include <string>
#include <string_view>

namespace file_server {

// Where registered content types come from; the default asks the operating system.
using RegisteredTypes = std::optional<std::string> (*)(std::string_view ext);

// The extension of `name`'s last slash-separated element: from its last "." on, or empty.
std::string_view extensionOf(std::string_view name);

// The content type for `ext` (with its leading "."), or empty when it is unknown. A type the
// system registers wins over the built-in table; a registered text type that names no charset
// gets "; charset=utf-8". The extension is looked up as given first, then in lower case.
std::string typeByExtension(std::string_view ext, RegisteredTypes registered = nullptr);
// The same into `type`, whose room is reused: a built-in type then costs no allocation.
void typeByExtension(std::string_view ext, RegisteredTypes registered, std::string& type);

}  // namespace file_server
