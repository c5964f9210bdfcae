#include "apidoc/build.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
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

template <class Controller>
Tag makeTag(Controller& controller) {
  Tag tag;
  tag.name = controller.Name;
  tag.description = join(
      {controller.Desc, ",Dir:", controller.Dir, ",SkipLogin:", controller.SkipLogin ? "true" : "false"});
  return tag;
}

template <class Param>
Parameter makeParameter(Param& param) {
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

template <class Api>
Operation makeOperation(Api& api, std::string_view controllerName) {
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

template <class Api>
PathItem makePathItem(Api& api, std::string_view controllerName) {
  PathItem item;
  if (OperationSlot* slot = operationSlot(item, api.Method)) {
    *slot = makeOperation(api, controllerName);
  }
  item.parameters.reserve(api.ParamList.size());
  for (auto& param : api.ParamList) {
    item.parameters.push_back(makeParameter(param));
  }
  return item;
}

// How many apis are built between two releases of the descriptor's bytes: a few hundred
// kilobytes of them.
constexpr std::size_t kApisPerRelease = 1024;

// Shared by both entry points; `Application` is const when the records are kept.
template <class Application>
Swagger build(Application& application) {
  Swagger document;
  document.swagger = "2.0";
  document.info.emplace().title = application.ApplicationName;
  document.host = kApiHost;
  document.basePath = "/api/v1/";
  document.schemes = {"http"};

  auto& controllers = application.Controllers.ControllerList;
  document.tags.reserve(controllers.size());
  for (auto& controller : controllers) {
    document.tags.push_back(makeTag(controller));
  }

  auto& pathItems = document.paths.pathItems;
  std::size_t apisSinceRelease = 0;
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    auto& controller = controllers[i];
    for (auto& api : controller.Apis) {
      // Names are used as they are: no trimming, no escaping, "/" inside them allowed.
      std::string pathKey;
      pathKey.reserve(2 + controller.Name.size() + api.Name.size());
      pathKey.append("/").append(controller.Name).append("/").append(api.Name);
      pathItems.insert_or_assign(std::move(pathKey), makePathItem(api, controller.Name));
    }
    if constexpr (!std::is_const_v<Application>) {
      // Done with: give its memory back while the document grows, and every so many apis the
      // descriptor's bytes before the next controller, which nothing still to be built reads.
      apisSinceRelease += controller.Apis.size();
      controller.Apis = {};
      if (apisSinceRelease >= kApisPerRelease && i + 1 < controllers.size() &&
          application.Texts.releaseBefore) {
        application.Texts.releaseBefore(controllers[i + 1].Offset);
        apisSinceRelease = 0;
      }
    }
  }
  return document;
}

}  // namespace

Swagger buildApiDocument(const descriptor::XmlApplication& application) {
  return build(application);
}

Swagger buildApiDocument(descriptor::XmlApplication&& application) {
  // Tables and beans are not part of the document.
  application.Tables = {};
  application.Beans = {};
  Swagger document = build(application);
  // The document holds copies of every text it needs: the descriptor's bytes can go.
  application = {};
  return document;
}

}  // namespace apidoc
