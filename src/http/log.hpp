#pragma once
#include <string_view>

namespace http {

// The process's one logger: writes "YYYY/MM/DD HH:MM:SS message\n" in local time to standard
// error, as a single write.
void logLine(std::string_view message);

}  // namespace http
