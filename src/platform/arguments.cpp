/*
 * Builds the argument list as UTF-8. On Windows it splits the wide command line and narrows each
 * part, falling back to `argv` only when that split fails.
 */
#include "platform/arguments.hpp"

#ifdef _WIN32
#include <windows.h>
// shellapi.h uses what windows.h declares.
#include <shellapi.h>

#include "platform/windows_text.hpp"
#endif

namespace platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
#ifdef _WIN32
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
    // The array is freed only after every argument has been copied out of it.
    LocalFree(wide);
    return arguments;
  }
#endif
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace platform
