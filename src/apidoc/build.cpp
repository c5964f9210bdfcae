#include "apidoc/build.hpp"

#include <string>
#include <utility>

#include "apidoc/unicode_lower.hpp"

namespace apidoc {
namespace {

// The Path Item member for a method, or null when the lower-cased method is none of the seven.
OperationSlot* operationSlot(PathItem& item, std::string_view method) {
  const std::string lowered = unicodeLower(method);
  if (lowered == "get") return &item.get;
  if (lowered == "put") return &item.put;
  if (lowered == "post") return &item.post;
  if (lowered == "delete") return &item.delete_;
  if (lowered == "options") return &item.options;
  if (lowered == "head") return &item.head;
  if (lowered == "patch") return &item.patch;
  return nullptr;
}

Tag makeTag(const descriptor::XmlController& controller) {
  Tag tag;
  tag.name = controller.Name;
  tag.description = controller.Desc + ",Dir:" + controller.Dir + ",SkipLogin:" +
                    (controller.SkipLogin ? "true" : "false");
  return tag;
}

Parameter makeParameter(const descriptor::XmlApiParam& param) {
  Parameter parameter;
  parameter.name = param.Name;
  parameter.type = param.Type + "|" + param.TransType;
  parameter.description = param.Desc + ", Ref:" + param.Ref;
  parameter.allowEmptyValue = !param.Must;
  parameter.default_ = param.DefaultValue;
  return parameter;
}

Response makeResponse(const std::string& description, const std::string& ref) {
  Response response;
  response.description = description;
  addVendorExtension(response, "ref", ref);
  return response;
}

Operation makeOperation(const descriptor::XmlApi& api, const std::string& controllerName) {
  Operation operation;
  operation.operationId = api.Name;
  operation.summary = api.Desc;
  operation.description = "Function:" + api.Function + ", Table:" + api.Table;
  Responses& responses = operation.responses.emplace();
  responses.statusCodeResponses.insert_or_assign(
      200, makeResponse(api.Return.Success.Desc, api.Return.Success.Ref));
  responses.statusCodeResponses.insert_or_assign(
      -200, makeResponse(api.Return.Failure.Desc, api.Return.Failure.Ref));
  operation.tags = {controllerName};
  return operation;
}

PathItem makePathItem(const descriptor::XmlApi& api, const std::string& controllerName) {
  PathItem item;
  if (OperationSlot* slot = operationSlot(item, api.Method)) {
    *slot = makeOperation(api, controllerName);
  }
  item.parameters.reserve(api.ParamList.size());
  for (const descriptor::XmlApiParam& param : api.ParamList) {
    item.parameters.push_back(makeParameter(param));
  }
  return item;
}

}  // namespace

Swagger buildApiDocument(const descriptor::XmlApplication& application) {
  Swagger document;
  document.swagger = "2.0";
  document.info.emplace().title = application.ApplicationName;
  document.host = kApiHost;
  document.basePath = "/api/v1/";
  document.schemes = {"http"};

  const auto& controllers = application.Controllers.ControllerList;
  document.tags.reserve(controllers.size());
  for (const descriptor::XmlController& controller : controllers) {
    document.tags.push_back(makeTag(controller));
  }

  auto& pathItems = document.paths.pathItems;
  for (const descriptor::XmlController& controller : controllers) {
    for (const descriptor::XmlApi& api : controller.Apis) {
      // Names are used as they are: no trimming, no escaping, "/" inside them allowed.
      std::string pathKey;
      pathKey.reserve(2 + controller.Name.size() + api.Name.size());
      pathKey.append("/").append(controller.Name).append("/").append(api.Name);
      pathItems.insert_or_assign(std::move(pathKey), makePathItem(api, controller.Name));
    }
  }
  return document;
}

}  // namespace apidoc
