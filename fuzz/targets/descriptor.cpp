// Any bytes as a descriptor: the decoder returns a record or one of its messages, and a record
// always turns into a document that is valid JSON.
#include "apidoc/build.hpp"
#include "apidoc/serialize.hpp"
#include "check.hpp"
#include "descriptor/decode.hpp"
#include "json_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  descriptor::XmlApplication application;
  if (auto error = descriptor::decode(content, application)) {
    fuzz::check(!error->message.empty(), "a decode error carries a message");
    return 0;
  }
  const std::string json = apidoc::serializeApiDocument(apidoc::buildApiDocument(application));
  fuzz::check(fuzz::isJson(json), "the document built from a decoded descriptor is JSON");
  return 0;
}
