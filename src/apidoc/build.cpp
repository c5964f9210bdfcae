#include "apidoc/build.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "apidoc/unicode_lower.hpp"

namespace apidoc {
namespace {

// The Path Item member for a method, or null when the lower-cased method is none of the seven.
OperationSlot* operationSlot(PathItem& item, std::string_view method) {
  const std::string lowered = unicodeLower(method);
  for (const OperationMember& member : kOperationMembers)
    if (lowered == member.name) return &(item.*member.slot);
  return nullptr;
}

// The pieces one after the other, in a string of exactly their size: the document holds many
// of these, and growth by appending would leave spare room in each.
std::string join(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text.append(piece);
  return text;
}

Tag makeTag(const descriptor::XmlController& controller) {
  Tag tag;
  tag.name = controller.Name;
  tag.description = join(
      {controller.Desc, ",Dir:", controller.Dir, ",SkipLogin:", controller.SkipLogin ? "true" : "false"});
  return tag;
}

Parameter makeParameter(const descriptor::XmlApiParam& param) {
  Parameter parameter;
  parameter.name = std::string(param.Name);
  parameter.type = join({param.Type, "|", param.TransType});
  parameter.description = join({param.Desc, ", Ref:", param.Ref});
  parameter.allowEmptyValue = !param.Must;
  parameter.default_ = std::string(param.DefaultValue);
  return parameter;
}

Response makeResponse(std::string_view description, std::string_view ref) {
  Response response;
  response.description = std::string(description);
  addVendorExtension(response, "ref", ref);
  return response;
}

Operation makeOperation(const descriptor::XmlApi& api, std::string_view controllerName) {
  Operation operation;
  operation.operationId = api.Name;
  operation.summary = std::string(api.Desc);
  operation.description = join({"Function:", api.Function, ", Table:", api.Table});
  Responses& responses = operation.responses.emplace();
  responses.statusCodeResponses.insert_or_assign(
      200, makeResponse(api.Return.Success.Desc, api.Return.Success.Ref));
  responses.statusCodeResponses.insert_or_assign(
      -200, makeResponse(api.Return.Failure.Desc, api.Return.Failure.Ref));
  operation.tags = {std::string(controllerName)};
  return operation;
}

PathItem makePathItem(const descriptor::XmlApi& api, std::string_view controllerName) {
  PathItem item;
  if (OperationSlot* slot = operationSlot(item, api.Method)) {
    *slot = makeOperation(api, controllerName);
  }
  item.parameters.reserve(api.ParamList.size());
  for (const auto& param : api.ParamList) {
    item.parameters.push_back(makeParameter(param));
  }
  return item;
}

// The document without its paths: the fixed members, the title and one tag per controller.
Swagger makeDocumentHead(const descriptor::XmlApplication& application) {
  Swagger document;
  document.swagger = "2.0";
  document.info.emplace().title = application.ApplicationName;
  document.host = kApiHost;
  document.basePath = "/api/v1/";
  document.schemes = {"http"};
  const auto& controllers = application.Controllers.ControllerList;
  document.tags.reserve(controllers.size());
  for (const auto& controller : controllers) {
    document.tags.push_back(makeTag(controller));
  }
  return document;
}

// One path entry per api of `controller`.
void addPaths(Paths& paths, const descriptor::XmlController& controller) {
  for (const auto& api : controller.Apis) {
    // Names are used as they are: no trimming, no escaping, "/" inside them allowed.
    std::string pathKey;
    pathKey.reserve(2 + controller.Name.size() + api.Name.size());
    pathKey.append("/").append(controller.Name).append("/").append(api.Name);
    paths.pathItems.insert_or_assign(std::move(pathKey), makePathItem(api, controller.Name));
  }
}

}  // namespace

Swagger buildApiDocument(const descriptor::XmlApplication& application) {
  Swagger document = makeDocumentHead(application);
  for (const auto& controller : application.Controllers.ControllerList) addPaths(document.paths, controller);
  return document;
}

Swagger buildApiDocument(descriptor::XmlApplication&& application) {
  // Tables and beans are not part of the document.
  application.Tables = {};
  application.Beans = {};
  Swagger document = makeDocumentHead(application);
  // The cursor gives back each controller's records, and the descriptor's bytes, behind it.
  descriptor::ControllerCursor cursor(application);
  while (const descriptor::XmlController* controller = cursor.next()) addPaths(document.paths, *controller);
  // The document holds copies of every text it needs: the descriptor's bytes can go.
  application = {};
  return document;
}

}  // namespace apidoc
