/*
 * Holds header fields and searches their values. Fields keeps name and value pairs in a vector
 * whose first size_ entries are live and the rest spare, reused by add. RequestFields packs fields
 * into one block of "name:value\n" lines that find scans. Names compare without regard to case.
 */
#include "http/fields.hpp"

#include <utility>

#include "http/kept_room.hpp"
#include "text/ascii.hpp"

namespace http {

// Splits on commas and trims each item, so "gzip, Keep-Alive" holds the token "keep-alive"; an
// empty value is one empty item.
bool hasToken(std::string_view value, std::string_view token) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (text::equalsIgnoreCase(text::trimBlanks(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

bool hasWord(std::string_view value, std::string_view word) {
  const auto bounds = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  // Matches `word` anywhere it is bounded by blank, tab, comma or an end, so "foo keep-alive"
  // holds it; the size check stops the unsigned subtraction from wrapping.
  for (std::size_t at = 0; word.size() <= value.size() && at <= value.size() - word.size(); ++at) {
    if (at > 0 && !bounds(value[at - 1])) continue;
    const std::size_t end = at + word.size();
    if (end < value.size() && !bounds(value[end])) continue;
    if (text::equalsIgnoreCase(value.substr(at, word.size()), word)) return true;
  }
  return false;
}

const std::string* Fields::find(std::string_view name) const {
  for (const Field& f : items())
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
  // A spare entry past size_ is reused with its room; only when none is left does the vector grow.
  if (size_ == items_.size()) items_.emplace_back();
  Field& field = items_[size_++];
  field.name.assign(name);
  field.value.assign(value);
}

void Fields::erase(std::string_view name) {
  // Swapping keeps the erased fields' room among the spare ones.
  std::size_t kept = 0;
  // Kept fields stay in order; the matched ones end up past size_ as spares.
  for (std::size_t i = 0; i < size_; ++i) {
    if (text::equalsIgnoreCase(items_[i].name, name)) continue;
    if (kept != i) std::swap(items_[kept], items_[i]);
    ++kept;
  }
  size_ = kept;
}

void Fields::clear() {
  size_ = 0;
  for (Field& field : items_) {
    emptyKeepingRoom(field.name);
    emptyKeepingRoom(field.value);
  }
}

void RequestFields::add(std::string_view name, std::string_view value) {
  block_.append(name).append(1, ':').append(value).append(1, '\n');
}

void RequestFields::shrink() {
  shrinkToKeptRoom(block_);
}

void RequestFields::clear() {
  emptyKeepingRoom(block_);
}

// Drops the last line's "\n" so that `more` continues the last field's value.
void RequestFields::extendLast(std::string_view more) {
  if (block_.empty()) return;
  block_.pop_back();
  block_.append(more).append(1, '\n');
}

std::optional<std::string_view> RequestFields::find(std::string_view name) const {
  std::string_view rest = block_;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Names hold no colon: where `name` is the field's name, the first colon follows it at once,
    // and no other line needs its colon found.
    if (end > name.size() && rest[name.size()] == ':' &&
        text::equalsIgnoreCase(rest.substr(0, name.size()), name))
      return rest.substr(name.size() + 1, end - name.size() - 1);
    // Every line that add or extendLast writes ends in "\n", so `end` is found for each line.
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace http
