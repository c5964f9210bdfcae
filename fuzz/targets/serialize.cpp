// Arbitrary texts and keys in every place of the model: the serialiser always writes valid JSON
// (bytes that are not UTF-8 become U+FFFD) and never fails.
#include "apidoc/serialize.hpp"

#include "apidoc/model.hpp"
#include "check.hpp"
#include "json_check.hpp"

namespace {

// Adds zero to three entries. Three byte values in four put "x-" before the key, and a key already
// present has its value replaced.
void extensions(fuzz::ByteReader& in, apidoc::VendorExtensions& out) {
  for (int n = in.byte() % 4; n > 0; --n) {
    std::string key = in.text();
    // Most keys should be written, so most start with "x-".
    if (in.byte() % 4 != 0) key = "x-" + key;
    out[key] = in.text();
  }
}

// Fields are read in a fixed order, so a given input always fills the same fields. Reordering the
// reads changes what every saved input builds.
apidoc::Operation operation(fuzz::ByteReader& in) {
  apidoc::Operation op;
  op.description = in.text();
  for (int n = in.byte() % 3; n > 0; --n) op.tags.push_back(in.text());
  op.summary = in.text();
  op.operationId = in.text();
  if (in.byte() % 2) {
    apidoc::Responses responses;
    for (int n = in.byte() % 3; n > 0; --n) {
      // Any 64-bit value becomes a status code, negatives included. A repeated code reuses its
      // response: its description is overwritten and its extensions accumulate.
      auto& response = responses.statusCodeResponses[static_cast<int64_t>(in.u64())];
      response.description = in.text();
      extensions(in, response.vendorExtensions);
    }
    extensions(in, responses.vendorExtensions);
    op.responses = std::move(responses);
  }
  extensions(in, op.vendorExtensions);
  return op;
}

apidoc::PathItem pathItem(fuzz::ByteReader& in) {
  apidoc::PathItem item;
  const uint8_t present = in.byte();
  apidoc::OperationSlot* slots[] = {&item.get,     &item.put,  &item.post, &item.delete_,
                                    &item.options, &item.head, &item.patch};
  // Bits 0 to 6 of present pick slots in the order above, so 0x05 fills get and post; bit 7 picks
  // nothing.
  for (int i = 0; i < 7; ++i)
    if (present & (1u << i)) *slots[i] = operation(in);
  for (int n = in.byte() % 3; n > 0; --n) {
    apidoc::Parameter p;
    p.type = in.text();
    if (in.byte() % 2) p.default_ = in.text();
    p.description = in.text();
    p.name = in.text();
    p.allowEmptyValue = in.byte() % 2;
    extensions(in, p.vendorExtensions);
    item.parameters.push_back(std::move(p));
  }
  extensions(in, item.vendorExtensions);
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Once the input runs dry, every count reads 0 and every text is empty, so the remaining loops
  // add nothing.
  fuzz::ByteReader in(data, size);
  apidoc::Swagger doc;
  for (int n = in.byte() % 3; n > 0; --n) doc.schemes.push_back(in.text());
  doc.swagger = in.text();
  if (in.byte() % 2) {
    doc.info.emplace();
    doc.info->title = in.text();
    extensions(in, doc.info->vendorExtensions);
  }
  doc.host = in.text();
  doc.basePath = in.text();
  for (int n = in.byte() % 4; n > 0; --n) {
    std::string key = in.text();
    if (in.byte() % 4 != 0) key = "/" + key;
    // Three times in four the key gets a leading "/". A key seen again replaces the earlier path
    // item.
    doc.paths.pathItems.insert_or_assign(key, pathItem(in));
  }
  extensions(in, doc.paths.vendorExtensions);
  for (int n = in.byte() % 3; n > 0; --n) {
    apidoc::Tag tag;
    tag.description = in.text();
    tag.name = in.text();
    extensions(in, tag.vendorExtensions);
    doc.tags.push_back(std::move(tag));
  }
  // Keys go through the same lower-casing as the builder's; the rest of the input is one key.
  apidoc::addVendorExtension(doc, std::string(in.remaining()), "v");
  // remaining() does not consume its bytes, so these extensions read the same bytes that just
  // formed the key.
  extensions(in, doc.vendorExtensions);

  const std::string json = apidoc::serializeApiDocument(doc);
  fuzz::check(fuzz::isJson(json), "the serialised document is JSON");
  return 0;
}
