#pragma once
// The mapping from the decoded descriptor to the API document.
#include "apidoc/model.hpp"
#include "descriptor/records.hpp"

namespace apidoc {

// The API host that the document names: the server application on the local machine.
inline constexpr const char* kApiHost = "localhost:8086";

// Maps the decoded descriptor onto the API document: one tag per controller, one path entry per
// api (a later api under the same path key replaces the earlier one). Cannot fail.
Swagger buildApiDocument(const descriptor::XmlApplication& application);
// The same document, built by taking the records apart: their memory is given back as it goes,
// and the descriptor's bytes once the document holds its texts; `application` is empty after.
Swagger buildApiDocument(descriptor::XmlApplication&& application);

}  // namespace apidoc
