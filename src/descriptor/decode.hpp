#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include "descriptor/decode_error.hpp"
#include "descriptor/records.hpp"
#include "platform/read_file.hpp"

namespace descriptor {

// Decodes a whole descriptor into `application`, which the caller passes in empty. Stops at the
// first problem and returns it; `application` is then partly filled and must not be used.
// The records' texts point into `content`, which `owner` keeps alive for the application.
std::optional<DecodeError> decode(std::string_view content, std::shared_ptr<const void> owner,
                                  XmlApplication& application);

// The same for content that the application keeps a copy of.
std::optional<DecodeError> decode(std::string_view content, XmlApplication& application);

// The same for a file's bytes, which the application keeps and lets a ControllerCursor give back
// as it goes, so that a large descriptor is not held whole beside the document made from it.
std::optional<DecodeError> decode(std::shared_ptr<platform::FileContent> file, XmlApplication& application);

}  // namespace descriptor
