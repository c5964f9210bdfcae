#pragma once
// Header fields: the ones a handler writes for its response, and the ones a request brought.
// Names compare without regard to ASCII case.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Whether the list `value` holds the element `token`, ignoring case: elements are separated by
// commas and trimmed of blanks, so "foo close" is one element, not "close".
bool hasToken(std::string_view value, std::string_view token);

// Whether `value` holds `word` (ignoring case) with a blank, tab, comma or either end on each
// side: looser than hasToken, so "foo close" holds "close" but "close;x" does not.
bool hasWord(std::string_view value, std::string_view word);

struct Field {
  std::string name;
  std::string value;
};

// A response's header block in the order it was written. Cleared, it keeps its fields' room for
// the next response: a connection's writer then adds fields without allocating.
class Fields {
 public:
  // The first value stored under `name`, or nullptr.
  const std::string* find(std::string_view name) const;
  // The first value stored under `name`, or empty.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  // Replaces every value of `name` with one value. Neither `name` nor `value` may point into these
  // fields: the storage they would be read from is reused while they are written.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);

  std::span<const Field> items() const { return {items_.data(), size_}; }
  bool empty() const { return size_ == 0; }
  // Drops every field, keeping the room of those that were small.
  void clear();

 private:
  // The fields are the first size_ of items_; the rest are spare, kept for their room.
  std::vector<Field> items_;
  std::size_t size_ = 0;
};

// A request's header fields, in the order they came. They are kept as one block of
// "name:value\n" lines (a name holds no colon, a value no line break), so that a head of a
// megabyte of short fields costs about a megabyte, not a record per field.
class RequestFields {
 public:
  void add(std::string_view name, std::string_view value);
  // Appends `more` to the value of the field added last.
  void extendLast(std::string_view more);

  // The first value of `name`, or nothing when the request has no such field.
  std::optional<std::string_view> find(std::string_view name) const;
  // The first value of `name`, or empty.
  std::string_view get(std::string_view name) const { return find(name).value_or(std::string_view()); }
  bool has(std::string_view name) const { return find(name).has_value(); }

  // Calls `visit(name, value)` for each field in order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    std::string_view rest = block_;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::size_t end = rest.find('\n', colon);
      visit(rest.substr(0, colon), rest.substr(colon + 1, end - colon - 1));
      rest.remove_prefix(end + 1);
    }
  }

  bool empty() const { return block_.empty(); }
  // Gives back the room a large block grew into beyond its fields; a small block keeps its room
  // for the next request.
  void shrink();
  // Drops every field, keeping the room when it is small.
  void clear();

 private:
  std::string block_;
};

}  // namespace http
