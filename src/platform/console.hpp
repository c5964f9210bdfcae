#pragma once
// Standard output and standard error as raw byte sinks: no text-mode translation, no buffering,
// each call is one write, so concurrent lines never interleave.
#include <string_view>

namespace platform {

void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// The process's one logger: writes "YYYY/MM/DD HH:MM:SS message\n" in local time to standard
// error, as a single write.
void logLine(std::string_view message);

}  // namespace platform
