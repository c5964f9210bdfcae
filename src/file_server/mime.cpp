/*
 * Maps a file name's extension to a Content-Type. The registry function, the platform's unless the
 * caller passes one, is asked first; its answer is trimmed, and a text type naming no charset gets
 * "; charset=utf-8". Failing that, a small builtin table is searched. If neither knows the
 * extension as written, the lookup runs once more on its lowercase form, so ".HTML" finds ".html".
 * An empty result means the type is unknown.
 */
#include "file_server/mime.hpp"

#include <array>
#include <utility>

#include "platform/content_type_registry.hpp"
#include "text/ascii.hpp"

namespace file_server {
namespace {

// Keys include the dot and match case-sensitively; typeByExtension retries in lowercase.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kBuiltinTypes{{
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
}};

// Whether a parameter of the media type `type` is a non-empty charset.
bool namesCharset(std::string_view type) {
  size_t semi = type.find(';');
  while (semi != std::string_view::npos) {
    // Each round takes the parameter between this ';' and the next: "text/plain; charset=" has an
    // empty value and counts as naming none.
    type.remove_prefix(semi + 1);
    semi = type.find(';');
    const std::string_view param = text::trimBlanks(type.substr(0, semi));
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = text::trimBlanks(param.substr(0, eq));
    if (text::equalsIgnoreCase(key, "charset") && !text::trimBlanks(param.substr(eq + 1)).empty())
      return true;
  }
  return false;
}

std::string fromRegistry(std::string_view ext, RegisteredTypes registered) {
  std::optional<std::string> type = registered(ext);
  // A blank answer counts as none, so the builtin table is tried.
  if (!type || text::trimBlanks(*type).empty()) return {};
  std::string result(text::trimBlanks(*type));
  // "text/csv" becomes "text/csv; charset=utf-8"; "text/plain;charset=latin1" is kept as it is.
  if (text::startsWithIgnoreCase(result, "text/") && !namesCharset(result)) result += "; charset=utf-8";
  return result;
}

std::string_view fromBuiltins(std::string_view ext) {
  for (const auto& [key, type] : kBuiltinTypes)
    if (key == ext) return type;
  return {};
}

void lookup(std::string_view ext, RegisteredTypes registered, std::string& type) {
  type = fromRegistry(ext, registered);
  if (type.empty()) type.assign(fromBuiltins(ext));
}

}  // namespace

std::string_view extensionOf(std::string_view name) {
  // Scans back from the end and stops at '/', so "a.d/file" has no extension, "x.tar.gz" gives
  // ".gz" and ".bashrc" gives ".bashrc".
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') break;
    if (name[i - 1] == '.') return name.substr(i - 1);
  }
  return {};
}

std::string typeByExtension(std::string_view ext, RegisteredTypes registered) {
  std::string type;
  typeByExtension(ext, registered, type);
  return type;
}

void typeByExtension(std::string_view ext, RegisteredTypes registered, std::string& type) {
  type.clear();
  if (ext.empty()) return;
  if (registered == nullptr) registered = platform::registeredContentType;
  lookup(ext, registered, type);
  if (!type.empty()) return;
  const std::string lower = text::lowerAsciiCopy(ext);
  // The second lookup runs only when lowercasing changed something.
  if (lower != ext) lookup(lower, registered, type);
}

}  // namespace file_server
