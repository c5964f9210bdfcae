#pragma once
// The namespace bindings in force while the reader reads (Namespaces).
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace descriptor::xml {

// Prefix ("" for the default namespace) to the URIs bound to it, innermost last, and the
// prefixes in the order they were bound, so that a closing element can undo its own. Both stay
// empty for a document that declares no namespace.
class Namespaces {
 public:
  // How many bindings are in force: what an element closing undoes back to.
  std::size_t count() const { return bound_.size(); }
  void bind(std::string_view prefix, std::string_view uri);
  // Undoes the bindings made after the first `keep`.
  void unbindTo(std::size_t keep);
  // The innermost URI bound to `prefix`, or nullptr when none is.
  const std::string* find(std::string_view prefix) const;

 private:
  std::unordered_map<std::string, std::vector<std::string>> uris_;
  std::vector<std::string> bound_;
};

}  // namespace descriptor::xml
