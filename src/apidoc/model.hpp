#pragma once
// The API document as a tree of Swagger 2.0 objects. Each record holds only the members this
// program fills; the serialiser decides which of them are written and in what order.
//
// Two member names clash with C++ keywords and carry a trailing underscore: `delete_` (Path Item)
// and `default_` (Parameter).
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apidoc/heap_optional.hpp"
#include "apidoc/unicode_lower.hpp"

namespace apidoc {

// Key to value. Only keys starting with "x-" (any case) are ever written; the rest are kept.
using VendorExtensions = std::map<std::string, std::string>;

struct Info {
  std::string title;
  VendorExtensions vendorExtensions;
};

struct Tag {
  std::string description;
  std::string name;
  VendorExtensions vendorExtensions;
};

struct Response {
  std::string description;
  VendorExtensions vendorExtensions;
};

struct Responses {
  // Written under the decimal text of the code, ordered by that text ("-200" before "200").
  std::map<std::int64_t, Response> statusCodeResponses;
  VendorExtensions vendorExtensions;
};

struct Operation {
  std::string description;
  std::vector<std::string> tags;
  std::string summary;
  std::string operationId;
  std::optional<Responses> responses;
  VendorExtensions vendorExtensions;
};

struct Parameter {
  std::string type;
  std::optional<std::string> default_;  // unset is left out; set-but-empty is written as ""
  std::string description;
  std::string name;
  bool allowEmptyValue = false;
  VendorExtensions vendorExtensions;
};

// One of the seven operation members of a Path Item; see heap_optional.hpp for why out of line.
using OperationSlot = HeapOptional<Operation>;

struct PathItem {
  OperationSlot get;
  OperationSlot put;
  OperationSlot post;
  OperationSlot delete_;
  OperationSlot options;
  OperationSlot head;
  OperationSlot patch;
  std::vector<Parameter> parameters;
  VendorExtensions vendorExtensions;
};

// The seven operation members of a Path Item, each with its name in the document (the lower-cased
// method it answers), in the order the document lists them.
struct OperationMember {
  std::string_view name;
  OperationSlot PathItem::*slot;
};
inline constexpr OperationMember kOperationMembers[] = {
    {"get", &PathItem::get},        {"put", &PathItem::put},         {"post", &PathItem::post},
    {"delete", &PathItem::delete_}, {"options", &PathItem::options}, {"head", &PathItem::head},
    {"patch", &PathItem::patch},
};

struct Paths {
  // Path key to item; only keys that begin with "/" are written.
  std::map<std::string, PathItem> pathItems;
  VendorExtensions vendorExtensions;
};

struct Swagger {
  std::vector<std::string> schemes;
  std::string swagger;
  std::optional<Info> info;
  std::string host;
  std::string basePath;
  Paths paths;
  std::vector<Tag> tags;
  VendorExtensions vendorExtensions;
};

template <typename Object>
concept VendorExtensible = requires(Object& object) {
  { object.vendorExtensions } -> std::same_as<VendorExtensions&>;
};

// Stores `value` under the Unicode lower-cased `key`, replacing any earlier value there.
template <VendorExtensible Object>
void addVendorExtension(Object& object, std::string_view key, std::string_view value) {
  object.vendorExtensions.insert_or_assign(unicodeLower(key), std::string(value));
}

}  // namespace apidoc
