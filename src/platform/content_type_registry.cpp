#include "platform/content_type_registry.hpp"

#ifdef _WIN32
#include <windows.h>

#include <cwchar>

#include "platform/windows_text.hpp"
#endif

namespace platform {
namespace {

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool usableRegisteredType(std::string_view ext, std::string_view type) {
  type = trim(type);
  if (type.empty()) return false;
  if (equalsIgnoreCase(ext, ".js") || equalsIgnoreCase(ext, ".mjs")) {
    const std::string_view essence = trim(type.substr(0, type.find(';')));
    if (equalsIgnoreCase(essence, "text/plain")) return false;
  }
  return true;
}

#ifdef _WIN32

std::optional<std::string> registeredContentType(std::string_view ext) {
  if (ext.size() < 2 || ext.front() != '.') return std::nullopt;
  const std::wstring key = widen(ext);
  if (key.empty()) return std::nullopt;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, nullptr,
                   &bytes) != ERROR_SUCCESS ||
      bytes < sizeof(wchar_t))
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"Content Type", RRF_RT_REG_SZ, nullptr, value.data(),
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcsnlen(value.c_str(), value.size()));
  std::string type = narrow(value);
  if (!usableRegisteredType(ext, type)) return std::nullopt;
  return std::string(trim(type));
}

#else

std::optional<std::string> registeredContentType(std::string_view) {
  return std::nullopt;
}

#endif

}  // namespace platform
