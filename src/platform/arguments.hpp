#pragma once
// The program's command-line arguments as UTF-8 text.
#include <string>
#include <vector>

namespace platform {

// `argv` as given on POSIX hosts. On Windows `argv` holds the arguments in the ANSI code page,
// which loses every character outside it, so they are taken from the UTF-16 command line instead.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace platform
