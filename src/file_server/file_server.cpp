// The file server: a request's path to a file, a listing or a redirect.
//
//   replies         redirects, tree and range errors, preconditions
//   serve           the path to a name in the tree; slashes and index.html
//   serveListing    a directory without index.html
//   serveFile       preconditions, type, ranges: whole, one range, or a multipart body
#include "file_server/file_server.hpp"

#include <algorithm>
#include <charconv>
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

// A number's decimal digits, on the stack.
class Decimal {
 public:
  explicit Decimal(uint64_t n) : end_(std::to_chars(digits_, digits_ + sizeof digits_, n).ptr) {}
  std::string_view view() const { return {digits_, static_cast<std::size_t>(end_ - digits_)}; }

 private:
  char digits_[20];
  char* end_;
};

// The name of directory `dir`'s index page, on the stack when it is short.
class IndexName {
 public:
  explicit IndexName(std::string_view dir) {
    constexpr std::string_view kIndex = "index.html";
    if (dir == ".") {
      view_ = kIndex;
      return;
    }
    const std::size_t size = dir.size() + 1 + kIndex.size();
    char* out = size <= sizeof short_ ? short_ : long_.assign(size, '\0').data();
    dir.copy(out, dir.size());
    out[dir.size()] = '/';
    kIndex.copy(out + dir.size() + 1, kIndex.size());
    view_ = std::string_view(out, size);
  }
  IndexName(const IndexName&) = delete;
  IndexName& operator=(const IndexName&) = delete;
  std::string_view view() const { return view_; }

 private:
  char short_[256];
  std::string long_;
  std::string_view view_;
};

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
  std::string rooted;
  std::string_view url = request.path;
  if (url.empty() || url.front() != '/') url = rooted.assign("/").append(request.path);

  if (url.ends_with("/index.html")) {
    redirectLocal(writer, request, "./");
    return;
  }

  // The tree's names have neither a leading nor a trailing "/"; "." is its root. A routed path is
  // clean already (the router cleaned it or redirected), which the check finds without building
  // anything: only a CONNECT request's path is cleaned here, so each path is cleaned once at most.
  std::string cleaning;
  std::string_view inner = http::isCleanPath(url) ? url : std::string_view(cleaning = http::cleanPath(url));
  inner.remove_prefix(1);
  if (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
  const std::string_view name = inner.empty() ? std::string_view(".") : inner;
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
  IndexName indexName(name);
  std::variant<Node, TreeError> index = tree_.open(indexName.view());
  if (const Node* page = std::get_if<Node>(&index); page && !page->isDir) {
    serveFile(writer, request, *page, indexName.view());
    return;
  }
  serveListing(writer, name);
}

void FileServer::serveListing(http::ResponseWriter& writer, std::string_view name) const {
  std::variant<std::vector<DirEntry>, TreeError> read = tree_.readDir(name);
  if (const TreeError* error = std::get_if<TreeError>(&read)) {
    platform::logLine("http: error reading directory: readdir " + std::string(name) + ": " +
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

const std::string& FileServer::contentTypeOf(std::string_view name, std::string_view data) const {
  // One text per thread, made again for each file: its room is reused.
  thread_local std::string type;
  typeByExtension(extensionOf(name), registered_, type);
  if (type.empty()) type.assign(http::detectContentType(data));
  return type;
}

void FileServer::serveFile(http::ResponseWriter& writer, const http::Request& request, const Node& file,
                           std::string_view name) const {
  const PreconditionResult precondition = checkPreconditions(request);
  if (answerPrecondition(writer, precondition.outcome)) return;

  const uint64_t size = file.data.size();
  const std::string& contentType = contentTypeOf(name, file.data);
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
    h.set("Content-Length", Decimal(size).view());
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
