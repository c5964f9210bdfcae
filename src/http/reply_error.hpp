#pragma once
#include <string_view>

#include "http/handler.hpp"

namespace http {

// Answers with `status` and the plain-text body `message` + "\n", marked so that browsers do not
// second-guess the type.
void replyError(ResponseWriter& writer, std::string_view message, int status);

}  // namespace http
