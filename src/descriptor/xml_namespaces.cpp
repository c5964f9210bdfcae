/*
 * Keeps each prefix's URIs as a stack and logs the order of binding, so closing an element pops
 * only its own bindings and lookups see the innermost URI.
 */
#include "descriptor/xml_namespaces.hpp"

namespace descriptor::xml {

void Namespaces::bind(std::string_view prefix, std::string_view uri) {
  uris_[std::string(prefix)].emplace_back(uri);
  bound_.emplace_back(prefix);
}

void Namespaces::unbindTo(std::size_t keep) {
  while (bound_.size() > keep) {
    const auto it = uris_.find(bound_.back());
    it->second.pop_back();
    // Erasing emptied entries lets uris_ become empty again, which find's early return relies on.
    if (it->second.empty()) uris_.erase(it);
    bound_.pop_back();
  }
}

const std::string* Namespaces::find(std::string_view prefix) const {
  if (uris_.empty()) return nullptr;
  const auto it = uris_.find(std::string(prefix));
  return it != uris_.end() && !it->second.empty() ? &it->second.back() : nullptr;
}

}  // namespace descriptor::xml
