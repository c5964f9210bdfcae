#pragma once
// Runs a handler against the real response writer and returns the bytes it would send, with the
// date fixed to "DATE".
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "http/path.hpp"
#include "http/response_writer.hpp"

namespace http::testing {

inline Request makeRequest(std::string method, std::string target, unsigned version = 11) {
  Request request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.version = version;
  if (auto parsed = parseTarget(request.method, request.target)) {
    request.path = parsed->path;
    request.rawQuery = parsed->rawQuery;
  }
  return request;
}

inline std::string render(const Handler& handler, const Request& request, bool keepAlive = true) {
  BufferedResponseWriter writer(request.method == "HEAD", request.version);
  handler.serve(writer, request);
  // As the connection decides: the client's wish, and what the response as written allows.
  writer.finish(keepAlive && writer.allowsKeepAlive(), "DATE");
  std::string out;
  for (std::span<const Piece> pieces; !(pieces = writer.nextPieces(4096)).empty();)
    for (const Piece& piece : pieces) out.append(piece.bytes);
  return out;
}

}  // namespace http::testing
