// The document's exact JSON text, written in one pass into a string sized beforehand.
//
//   JSON strings       appendString: the escapes the text needs
//   objects and lists  ObjectWriter, appendList
//   the document       appendInfo, appendTag, appendPaths → appendPathItem → appendOperation
//                      → appendParameter, appendResponses
//   size hint          documentSizeHint: the text's length, estimated to reserve it once
#include "apidoc/serialize.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace apidoc {
namespace {

// ASCII bytes that go out unchanged; every other byte below 0x80 has an escape.
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

void appendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      return;
    case '\\':
      out.append("\\\\");
      return;
    case '\n':
      out.append("\\n");
      return;
    case '\r':
      out.append("\\r");
      return;
    case '\t':
      out.append("\\t");
      return;
    default:
      // Control bytes and the HTML-significant < > &, always in the six-character form.
      out.append("\\u00");
      text::appendHex(out, c, 2, text::HexCase::Lower);
  }
}

// Appends `value` as a JSON string. Runs of bytes that need no escape are appended whole.
void appendString(std::string& out, std::string_view value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t size = value.size();
  out.push_back('"');
  std::size_t runStart = 0;
  std::size_t i = 0;
  auto flushRun = [&] { out.append(value.data() + runStart, i - runStart); };
  while (i < size) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (kPlainAscii[c]) {
        ++i;
        continue;
      }
      flushRun();
      appendAsciiEscape(out, c);
      runStart = ++i;
      continue;
    }
    char32_t codePoint = 0;
    const std::size_t length = text::decodeUtf8(bytes + i, bytes + size, codePoint);
    if (length == 0) {
      flushRun();
      out.append("\\ufffd");
      runStart = ++i;
    } else if (codePoint == 0x2028 || codePoint == 0x2029) {
      // Line and paragraph separators end a line in JavaScript source.
      flushRun();
      out.append(codePoint == 0x2028 ? "\\u2028" : "\\u2029");
      runStart = i += length;
    } else {
      i += length;
    }
  }
  flushRun();
  out.push_back('"');
}

bool isWrittenExtension(std::string_view key) {
  return key.size() >= 2 && (key[0] == 'x' || key[0] == 'X') && key[1] == '-';
}

// Writes the members of one object: each call adds a comma before all but the first.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member and returns the buffer to write its value into.
  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    appendString(out_, name);
    out_.push_back(':');
    return out_;
  }

  void textIfNonEmpty(std::string_view name, std::string_view value) {
    if (!value.empty()) appendString(key(name), value);
  }

  void extensions(const VendorExtensions& extensions) {
    // std::map<std::string, …> is already in unsigned byte order of its keys.
    for (const auto& [name, value] : extensions) {
      if (isWrittenExtension(name)) appendString(key(name), value);
    }
  }

 private:
  std::string& out_;
  bool first_ = true;
};

template <typename Element, typename WriteElement>
void appendList(std::string& out, const std::vector<Element>& elements, WriteElement writeElement) {
  out.push_back('[');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != 0) out.push_back(',');
    writeElement(out, elements[i]);
  }
  out.push_back(']');
}

void appendInfo(std::string& out, const Info& info) {
  ObjectWriter object(out);
  object.textIfNonEmpty("title", info.title);
  object.extensions(info.vendorExtensions);
}

void appendTag(std::string& out, const Tag& tag) {
  ObjectWriter object(out);
  object.textIfNonEmpty("description", tag.description);
  object.textIfNonEmpty("name", tag.name);
  object.extensions(tag.vendorExtensions);
}

void appendResponse(std::string& out, const Response& response) {
  ObjectWriter object(out);
  appendString(object.key("description"), response.description);
  object.extensions(response.vendorExtensions);
}

void appendResponses(std::string& out, const Responses& responses) {
  // Ordered by the decimal text, not by the number: "-200" < "200", "1000" < "404".
  struct Entry {
    std::array<char, 24> digits;
    std::size_t length;
    const Response* response;
    std::string_view text() const { return {digits.data(), length}; }
  };
  // Operations hold two codes; keep the common case off the heap.
  std::array<Entry, 4> inlineEntries;
  std::vector<Entry> heapEntries;
  const std::size_t count = responses.statusCodeResponses.size();
  if (count > inlineEntries.size()) heapEntries.resize(count);
  const std::span<Entry> entries = count > inlineEntries.size()
                                       ? std::span<Entry>(heapEntries)
                                       : std::span<Entry>(inlineEntries.data(), count);
  std::size_t next = 0;
  for (const auto& [code, response] : responses.statusCodeResponses) {
    Entry& entry = entries[next++];
    const auto result = std::to_chars(entry.digits.data(), entry.digits.data() + entry.digits.size(), code);
    entry.length = std::size_t(result.ptr - entry.digits.data());
    entry.response = &response;
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.text() < b.text(); });

  ObjectWriter object(out);
  for (const Entry& entry : entries) appendResponse(object.key(entry.text()), *entry.response);
  object.extensions(responses.vendorExtensions);
}

void appendOperation(std::string& out, const Operation& operation) {
  ObjectWriter object(out);
  object.textIfNonEmpty("description", operation.description);
  if (!operation.tags.empty()) appendList(object.key("tags"), operation.tags, appendString);
  object.textIfNonEmpty("summary", operation.summary);
  object.textIfNonEmpty("operationId", operation.operationId);
  if (operation.responses) appendResponses(object.key("responses"), *operation.responses);
  object.extensions(operation.vendorExtensions);
}

void appendParameter(std::string& out, const Parameter& parameter) {
  ObjectWriter object(out);
  object.textIfNonEmpty("type", parameter.type);
  if (parameter.default_) appendString(object.key("default"), *parameter.default_);
  object.extensions(parameter.vendorExtensions);
  object.textIfNonEmpty("description", parameter.description);
  object.textIfNonEmpty("name", parameter.name);
  if (parameter.allowEmptyValue) object.key("allowEmptyValue").append("true");
}

void appendPathItem(std::string& out, const PathItem& item) {
  ObjectWriter object(out);
  object.extensions(item.vendorExtensions);
  for (const OperationMember& member : kOperationMembers) {
    if (const OperationSlot& operation = item.*member.slot)
      appendOperation(object.key(member.name), *operation);
  }
  if (!item.parameters.empty()) appendList(object.key("parameters"), item.parameters, appendParameter);
}

void appendPaths(std::string& out, const Paths& paths) {
  ObjectWriter object(out);
  object.extensions(paths.vendorExtensions);
  for (const auto& [pathKey, item] : paths.pathItems) {
    if (!pathKey.empty() && pathKey.front() == '/') appendPathItem(object.key(pathKey), item);
  }
}

// About the length of the text before escaping: every text plus an allowance for the member
// names and punctuation of its object. Reserving it up front spares large documents the
// copying and page faults of repeated growth; reserved but unused capacity is never touched.
std::size_t textSize(std::string_view text) {
  return text.size() + 2;
}

std::size_t extensionsSize(const VendorExtensions& extensions) {
  std::size_t size = 0;
  for (const auto& [name, value] : extensions) size += textSize(name) + textSize(value) + 2;
  return size;
}

std::size_t operationSize(const Operation& operation) {
  std::size_t size = 80 + textSize(operation.description) + textSize(operation.summary) +
                     textSize(operation.operationId) + extensionsSize(operation.vendorExtensions);
  for (const std::string& tag : operation.tags) size += textSize(tag);
  if (operation.responses) {
    size += 16 + extensionsSize(operation.responses->vendorExtensions);
    for (const auto& [code, response] : operation.responses->statusCodeResponses) {
      size += 32 + textSize(response.description) + extensionsSize(response.vendorExtensions);
    }
  }
  return size;
}

std::size_t documentSizeHint(const Swagger& document) {
  std::size_t size =
      256 + extensionsSize(document.vendorExtensions) + extensionsSize(document.paths.vendorExtensions);
  for (const std::string& scheme : document.schemes) size += textSize(scheme);
  if (document.info) size += textSize(document.info->title) + extensionsSize(document.info->vendorExtensions);
  for (const Tag& tag : document.tags) {
    size += 32 + textSize(tag.description) + textSize(tag.name) + extensionsSize(tag.vendorExtensions);
  }
  for (const auto& [pathKey, item] : document.paths.pathItems) {
    size += 24 + textSize(pathKey) + extensionsSize(item.vendorExtensions);
    for (const OperationMember& member : kOperationMembers) {
      if (const OperationSlot& operation = item.*member.slot) size += operationSize(*operation);
    }
    for (const Parameter& parameter : item.parameters) {
      size += 72 + textSize(parameter.type) + textSize(parameter.description) + textSize(parameter.name) +
              (parameter.default_ ? textSize(*parameter.default_) : 0) +
              extensionsSize(parameter.vendorExtensions);
    }
  }
  return size;
}

}  // namespace

std::string serializeApiDocument(const Swagger& document) {
  std::string out;
  const std::size_t hint = documentSizeHint(document);
  out.reserve(hint + hint / 8);  // a margin for escapes
  {
    ObjectWriter object(out);
    if (!document.schemes.empty()) appendList(object.key("schemes"), document.schemes, appendString);
    object.textIfNonEmpty("swagger", document.swagger);
    if (document.info) appendInfo(object.key("info"), *document.info);
    object.textIfNonEmpty("host", document.host);
    object.textIfNonEmpty("basePath", document.basePath);
    appendPaths(object.key("paths"), document.paths);
    if (!document.tags.empty()) appendList(object.key("tags"), document.tags, appendTag);
    object.extensions(document.vendorExtensions);
  }
  return out;
}

}  // namespace apidoc
