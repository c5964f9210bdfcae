#pragma once
#include <optional>
#include <string_view>

#include "descriptor/decode_error.hpp"
#include "descriptor/records.hpp"

namespace descriptor {

// Decodes a whole descriptor into `application`, which the caller passes in empty. Stops at the
// first problem and returns it; `application` is then partly filled and must not be used.
std::optional<DecodeError> decode(std::string_view content, XmlApplication& application);

}  // namespace descriptor
