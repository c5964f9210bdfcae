#pragma once
// The operating system's own table of content types per file-name extension. Only Windows keeps
// one; on every other host nothing is registered, so serving behaves the same everywhere.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The content type registered for `ext` (with its leading ".", e.g. ".css"), or nothing.
std::optional<std::string> registeredContentType(std::string_view ext);

// Whether a registered `type` for `ext` may be used. Many Windows machines register "text/plain"
// for scripts, which would stop browsers from running them, so that entry is passed over for
// ".js" and ".mjs". Empty values are passed over too.
bool usableRegisteredType(std::string_view ext, std::string_view type);

}  // namespace platform
