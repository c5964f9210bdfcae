#pragma once
// The handler of "/swagger.json": the document bytes, whatever was asked.
#include <string>

#include "http/handler.hpp"

namespace http {

// Serves the API document: the same bytes for every request, whatever its method, path or body.
struct Bs : Handler {
  std::string V;

  void serve(ResponseWriter& writer, const Request& request) const override;
};

}  // namespace http
