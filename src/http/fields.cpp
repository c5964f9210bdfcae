#include <algorithm>

#include "http/handler.hpp"

namespace http {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    return lower(x) == lower(y);
  });
}

const std::string* Fields::find(std::string_view name) const {
  for (const Field& f : items_)
    if (equalsIgnoreCase(f.name, name)) return &f.value;
  return nullptr;
}

std::string_view Fields::get(std::string_view name) const {
  const std::string* value = find(name);
  return value ? std::string_view(*value) : std::string_view();
}

void Fields::set(std::string_view name, std::string_view value) {
  erase(name);
  add(name, value);
}

void Fields::add(std::string_view name, std::string_view value) {
  items_.push_back(Field{std::string(name), std::string(value)});
}

void Fields::erase(std::string_view name) {
  std::erase_if(items_, [&](const Field& f) { return equalsIgnoreCase(f.name, name); });
}

}  // namespace http
