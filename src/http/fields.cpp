#include "http/fields.hpp"

#include "text/ascii.hpp"

namespace http {

bool hasToken(std::string_view value, std::string_view token) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (text::equalsIgnoreCase(text::trimBlanks(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

const std::string* Fields::find(std::string_view name) const {
  for (const Field& f : items_)
    if (text::equalsIgnoreCase(f.name, name)) return &f.value;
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
  std::erase_if(items_, [&](const Field& f) { return text::equalsIgnoreCase(f.name, name); });
}

void RequestFields::add(std::string_view name, std::string_view value) {
  block_.append(name).append(1, ':').append(value).append(1, '\n');
}

void RequestFields::extendLast(std::string_view more) {
  if (block_.empty()) return;
  block_.pop_back();
  block_.append(more).append(1, '\n');
}

std::optional<std::string_view> RequestFields::find(std::string_view name) const {
  std::string_view rest = block_;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::size_t end = rest.find('\n', colon);
    if (text::equalsIgnoreCase(rest.substr(0, colon), name)) return rest.substr(colon + 1, end - colon - 1);
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace http
