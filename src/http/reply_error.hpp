#pragma once
// The plain-text error answers handlers give.
#include <string_view>

#include "http/handler.hpp"

namespace http {

// Answers with `status` and the plain-text body `message` + "\n", marked so that browsers do not
// second-guess the type.
void replyError(ResponseWriter& writer, std::string_view message, int status);

// The answer to a path nothing serves: 404 with "404 page not found".
void replyNotFound(ResponseWriter& writer);

}  // namespace http
