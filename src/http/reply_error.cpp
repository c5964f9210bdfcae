#include "http/reply_error.hpp"

#include <string>

namespace http {

void replyError(ResponseWriter& writer, std::string_view message, int status) {
  Fields& h = writer.header();
  h.erase("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  writer.writeHeader(status);
  writer.write(message);
  writer.write("\n");  // small writes coalesce: one line all the same
}

void replyNotFound(ResponseWriter& writer) {
  replyError(writer, "404 page not found", 404);
}

}  // namespace http
