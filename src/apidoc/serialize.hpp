#pragma once
// The API document's exact JSON text.
#include <string>

#include "apidoc/model.hpp"

namespace apidoc {

// The document as one compact JSON text: fixed member order, empty members left out, map-held
// members sorted by unsigned byte order of their keys, no white space. Cannot fail: bytes that
// are not valid UTF-8 are written as \ufffd.
std::string serializeApiDocument(const Swagger& document);

}  // namespace apidoc
