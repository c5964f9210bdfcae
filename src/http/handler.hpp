#pragma once
// What a request handler sees: the request, a writer for its response, and the one operation
// every handler implements. Handlers hold only data fixed before serving starts and never lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/fields.hpp"
#include "platform/file_range.hpp"

namespace http {

struct Request {
  std::string method;     // as sent, e.g. "GET"
  std::string target;     // the request-target as sent
  std::string path;       // the target's path, percent-decoded
  std::string rawQuery;   // the text after the first "?", as sent; empty when there is none
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  RequestFields headers;
};

// Bytes of a response and, when they also lie in a file (the compiled-in tree lies in the
// program's file), where: the server may then send them from the file instead of copying them.
struct Piece {
  Piece(std::string_view bytes = {}, std::optional<platform::FileRange> file = std::nullopt)
      : bytes(bytes), file(file) {}
  Piece(const std::string& bytes) : bytes(bytes) {}
  Piece(std::string&&) = delete;  // the bytes must outlive the piece

  // The first `n` bytes, with their place in the file.
  Piece prefix(std::size_t n) const { return Piece(bytes.substr(0, n), file); }
  // `n` bytes from `pos` on, with their place in the file.
  Piece sub(std::size_t pos, std::size_t n) const {
    std::optional<platform::FileRange> at = file;
    if (at) at->offset += pos;
    return Piece(bytes.substr(pos, n), at);
  }

  std::string_view bytes;
  std::optional<platform::FileRange> file;
};

// How many bytes `pieces` hold in all.
inline std::size_t bytesOf(std::span<const Piece> pieces) {
  std::size_t total = 0;
  for (const Piece& piece : pieces) total += piece.bytes.size();
  return total;
}

// A body made piece by piece while it is sent, for a generated body too large to hold (a
// multipart answer to many ranges). It may refer to the request, which outlives the sending.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Sets `pieces` to the next pieces of the body, about `budget` bytes in all, valid until the
  // next call; to none at the end.
  virtual void next(std::vector<Piece>& pieces, size_t budget) = 0;
};

// Told how sending bytes that left the response buffer ended.
using SentHandler = std::function<void(const std::error_code&)>;

// Builds one response. Headers may change until they are fixed: by the first write that does not
// fit the response buffer, or when the handler returns. The first write fixes status 200 when
// none was set. Up to `kBufferSize` body bytes are buffered and get a Content-Length when the
// handler returns; a larger body is sent chunked (HTTP/1.1) or delimited by closing the
// connection (HTTP/1.0) unless the handler set Content-Length itself. For HEAD, body bytes are
// counted but never sent.
class ResponseWriter {
 public:
  static constexpr size_t kBufferSize = 2048;

  virtual ~ResponseWriter() = default;

  virtual Fields& header() = 0;
  // Sets the status code; only the first call counts.
  virtual void writeHeader(int status) = 0;
  // Appends body bytes; they are copied.
  virtual void write(std::string_view bytes) = 0;
  // Appends body bytes that stay valid and unchanged until the process ends (the document, the
  // compiled-in tree): they are sent by reference, never copied, or from their file. When the bytes
  // fit the buffer they count as sent at once; otherwise `sent` learns the outcome of sending them.
  virtual void writeStable(Piece bytes, SentHandler sent = {}) = 0;
  // Ends the body with `size` bytes that `source` makes while the response is sent, so that they
  // are never held whole. The handler sets Content-Type and Content-Length itself.
  virtual void writeSource(std::unique_ptr<BodySource> source, uint64_t size) = 0;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void serve(ResponseWriter& writer, const Request& request) const = 0;
};

}  // namespace http
