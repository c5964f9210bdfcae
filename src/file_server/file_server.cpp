// The file server: a request's path to a file, a listing or a redirect.
//
//   replies         redirects, tree and range errors, preconditions
//   serve           the path to a name in the tree; slashes and index.html
//   serveListing    a directory without index.html
//   serveFile       preconditions, type, ranges: whole, one range, or a multipart body
#include "file_server/file_server.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "file_server/byte_ranges.hpp"
#include "file_server/preconditions.hpp"
#include "file_server/url_path.hpp"
#include "http/path.hpp"
#include "http/reply_error.hpp"
#include "http/sniff.hpp"
#include "platform/console.hpp"

namespace file_server {
namespace {

// Answers 301 with `location`, relative to the request's URL, keeping the request's query.
void redirectLocal(http::ResponseWriter& writer, const http::Request& request, std::string location) {
  if (!request.rawQuery.empty()) location.append("?").append(request.rawQuery);
  writer.header().set("Location", location);
  writer.writeHeader(301);
}

void replyTreeError(http::ResponseWriter& writer, TreeError error) {
  switch (error) {
    case TreeError::NotFound:
      http::replyNotFound(writer);
      return;
    case TreeError::Permission:
      http::replyError(writer, "403 Forbidden", 403);
      return;
    case TreeError::Other:
      http::replyError(writer, "500 Internal Server Error", 500);
      return;
  }
}

std::string_view treeErrorText(TreeError error) {
  switch (error) {
    case TreeError::NotFound:
      return "file does not exist";
    case TreeError::Permission:
      return "permission denied";
    case TreeError::Other:
      break;
  }
  return "invalid argument";
}

// The bytes of a file, with their place in the program's file when they have one.
http::Piece contentOf(const Node& file) {
  return http::Piece(file.data, file.file);
}

// Writes `bytes` of a file: by reference when the tree keeps them for the life of the process,
// else copied, since `owner` lets go of them when the request ends.
void writeContent(http::ResponseWriter& writer, const Node& file, const http::Piece& bytes) {
  if (bytes.bytes.empty()) return;
  if (file.stable)
    writer.writeStable(bytes);
  else
    writer.write(bytes.bytes);
}

http::Piece slice(const Node& file, const ByteRange& range) {
  return contentOf(file).sub(static_cast<size_t>(range.start), static_cast<size_t>(range.length));
}

// Answers a precondition that decides the request by itself; false when the file is to be served.
bool answerPrecondition(http::ResponseWriter& writer, Precondition outcome) {
  if (outcome == Precondition::Failed) {
    writer.writeHeader(412);
    return true;
  }
  if (outcome == Precondition::NotModified) {
    http::Fields& h = writer.header();
    h.erase("Content-Type");
    h.erase("Content-Length");
    writer.writeHeader(304);
    return true;
  }
  return false;
}

void replyRangeError(http::ResponseWriter& writer, RangeError error, uint64_t size) {
  if (error == RangeError::NoOverlap) {
    writer.header().set("Content-Range", "bytes */" + std::to_string(size));
    http::replyError(writer, "invalid range: failed to overlap", 416);
  } else {
    http::replyError(writer, "invalid range", 416);
  }
}

}  // namespace

void FileServer::serve(http::ResponseWriter& writer, const http::Request& request) const {
  // Routed requests arrive cleaned and rooted; a CONNECT request arrives as sent.
  std::string url = request.path;
  if (url.empty() || url.front() != '/') url.insert(url.begin(), '/');

  if (url.ends_with("/index.html")) {
    redirectLocal(writer, request, "./");
    return;
  }

  // The tree's names have neither a leading nor a trailing "/"; "." is its root.
  const std::string cleaned = http::cleanPath(url);
  std::string_view inner(cleaned);
  inner.remove_prefix(1);
  if (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  const std::string name(inner.empty() ? std::string_view(".") : inner);
  std::variant<Node, TreeError> opened = tree_.open(name);
  if (const TreeError* error = std::get_if<TreeError>(&opened)) {
    replyTreeError(writer, *error);
    return;
  }
  const Node& node = std::get<Node>(opened);

  // Names are escaped into locations so that one holding "?", "#", ":" or a line break cannot
  // change what the location points to.
  const bool slashed = url.back() == '/';
  if (node.isDir && !slashed) {
    redirectLocal(writer, request, escapeRelativePath(std::string(lastElement(url)) + "/"));
    return;
  }
  if (!node.isDir && slashed) {
    redirectLocal(writer, request, "../" + escapeUrlPath(lastElement(url)));
    return;
  }

  if (!node.isDir) {
    serveFile(writer, request, node, name);
    return;
  }
  const std::string indexName = name == "." ? "index.html" : name + "/index.html";
  std::variant<Node, TreeError> index = tree_.open(indexName);
  if (const Node* page = std::get_if<Node>(&index); page && !page->isDir) {
    serveFile(writer, request, *page, indexName);
    return;
  }
  serveListing(writer, name);
}

void FileServer::serveListing(http::ResponseWriter& writer, const std::string& name) const {
  std::variant<std::vector<DirEntry>, TreeError> read = tree_.readDir(name);
  if (const TreeError* error = std::get_if<TreeError>(&read)) {
    platform::logLine("http: error reading directory: readdir " + name + ": " +
                      std::string(treeErrorText(*error)));
    http::replyError(writer, "Error reading directory", 500);
    return;
  }
  std::vector<DirEntry>& entries = std::get<std::vector<DirEntry>>(read);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });

  std::string body = "<pre>\n";
  for (const DirEntry& entry : entries) {
    const std::string shown = entry.isDir ? entry.name + "/" : entry.name;
    body.append("<a href=\"").append(escapeRelativePath(shown)).append("\">");
    body.append(http::htmlEscape(shown)).append("</a>\n");
  }
  body.append("</pre>\n");
  writer.header().set("Content-Type", "text/html; charset=utf-8");
  writer.write(body);
}

std::string FileServer::contentTypeOf(std::string_view name, std::string_view data) const {
  std::string type = typeByExtension(extensionOf(name), registered_);
  if (type.empty()) type = http::detectContentType(data);
  return type;
}

void FileServer::serveFile(http::ResponseWriter& writer, const http::Request& request, const Node& file,
                           std::string_view name) const {
  const PreconditionResult precondition = checkPreconditions(request);
  if (answerPrecondition(writer, precondition.outcome)) return;

  const uint64_t size = file.data.size();
  const std::string contentType = contentTypeOf(name, file.data);
  http::Fields& h = writer.header();
  h.set("Content-Type", contentType);

  const std::string_view rangeHeader =
      precondition.useRange ? request.headers.get("Range") : std::string_view();
  const RangeSummary ranges = summarizeRanges(rangeHeader, size);
  if (ranges.error) return replyRangeError(writer, *ranges.error, size);

  h.set("Accept-Ranges", "bytes");
  const bool head = request.method == "HEAD";
  // Ranges that add up to more than the whole file are a confused or hostile client: send it
  // the file once instead.
  if (ranges.count == 0 || ranges.total > size) {
    h.set("Content-Length", std::to_string(size));
    writer.writeHeader(200);
    if (!head) writeContent(writer, file, contentOf(file));
  } else if (ranges.count == 1) {
    h.set("Content-Range", contentRange(ranges.first, size));
    h.set("Content-Length", std::to_string(ranges.first.length));
    writer.writeHeader(206);
    if (!head) writeContent(writer, file, slice(file, ranges.first));
  } else {
    serveMultipart(writer, file, rangeHeader, contentType, head);
  }
}

// Several ranges: one multipart body, made part by part while it is sent, so that a request for
// many ranges costs no more memory than one for a few.
void FileServer::serveMultipart(http::ResponseWriter& writer, const Node& file, std::string_view rangeHeader,
                                const std::string& contentType, bool head) const {
  const std::string boundary = randomBoundary();
  auto body =
      std::make_unique<MultipartBody>(rangeHeader, contentOf(file), contentType, boundary, file.owner);
  http::Fields& h = writer.header();
  h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  h.set("Content-Length", std::to_string(body->size()));
  writer.writeHeader(206);
  const uint64_t bodySize = body->size();
  if (!head) writer.writeSource(std::move(body), bodySize);
}

}  // namespace file_server
