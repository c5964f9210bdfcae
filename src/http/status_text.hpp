#pragma once
// The reason phrases of the status codes the server sends.
#include <string_view>

namespace http {

// The reason phrase sent with `status`; empty for a code it does not know.
std::string_view statusText(int status);

}  // namespace http
