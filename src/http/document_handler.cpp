#include "http/document_handler.hpp"

#include "platform/console.hpp"

namespace http {

void Bs::serve(ResponseWriter& writer, const Request&) const {
  writer.writeStable(V, [](const std::error_code& error) {
    // Typically the client went away; the line is all the report there is.
    if (error) platform::writeStdout(error.message() + "\n");
  });
}

}  // namespace http
