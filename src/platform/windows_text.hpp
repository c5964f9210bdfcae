#pragma once
// Conversions between the UTF-8 the program uses everywhere and the UTF-16 of the Windows API.
// Windows only: nowhere else does the program meet UTF-16.
#ifdef _WIN32
#include <string>
#include <string_view>

namespace platform {

// Both give an empty string for empty input and for input the system refuses to convert.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace platform
#endif
