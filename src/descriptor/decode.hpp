#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "descriptor/records.hpp"

namespace descriptor {

struct DecodeError {
  std::string message;  // one of the decoder's messages, e.g. "EOF"
};

// Decodes a whole descriptor into `application`, which the caller passes in empty. Stops at the
// first problem and returns it; `application` is then partly filled and must not be used.
std::optional<DecodeError> decode(std::string_view content, XmlApplication& application);

}  // namespace descriptor
