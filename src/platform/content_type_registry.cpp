/*
 * Looks up an extension's content type in the Windows registry (HKEY_CLASSES_ROOT), first asking
 * the value's size and then reading it, and passes the result through usableRegisteredType. Other
 * hosts always report none.
 */
#include "platform/content_type_registry.hpp"

#include "text/ascii.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "platform/windows_text.hpp"
#endif

namespace platform {

bool usableRegisteredType(std::string_view ext, std::string_view type) {
  type = text::trimBlanks(type);
  if (type.empty()) return false;
  if (text::equalsIgnoreCase(ext, ".js") || text::equalsIgnoreCase(ext, ".mjs")) {
    // Only the part before any parameter is compared, so "text/plain; charset=utf-8" for ".mjs" is
    // refused just like "text/plain".
    const std::string_view essence = text::trimBlanks(type.substr(0, type.find(';')));
    if (text::equalsIgnoreCase(essence, "text/plain")) return false;
  }
  return true;
}

#ifdef _WIN32

std::optional<std::string> registeredContentType(std::string_view ext) {
  // A bare "." or a name without a leading dot names no extension key.
  if (ext.size() < 2 || ext.front() != '.') return std::nullopt;
  const std::wstring key = widen(ext);
  if (key.empty()) return std::nullopt;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return std::nullopt;
  // The size is in bytes, so dividing by the wide character's size gives the buffer's length.
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value.data(),
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // Cuts the text at its first null, so the terminator that was read does not stay in the string.
  value.resize(wcsnlen(value.c_str(), value.size()));
  std::string type = narrow(value);
  if (!usableRegisteredType(ext, type)) return std::nullopt;
  return std::string(text::trimBlanks(type));
}

#else

std::optional<std::string> registeredContentType(std::string_view) {
  return std::nullopt;
}

#endif

}  // namespace platform
