/*
 * MemoryTree keeps a map from slash-joined paths to entries, with "." as the root; adding a name
 * also records each of its parent directories. Errors set through failOpen and failReadDir are
 * checked before the map. RecordingWriter keeps the first status set and snapshots the headers at
 * that moment. It then appends every body byte, whichever write path carried it. run passes a
 * request from makeRequest to a Handler with a fresh writer and copies the results into an
 * Exchange.
 */
#pragma once
// A small in-memory FileTree and a ResponseWriter that records what a handler did, for the file
// server tests.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "file_server/file_server.hpp"
#include "http/handler.hpp"
#include "static_tree/file_tree.hpp"

namespace file_server::testing {

class MemoryTree : public FileTree {
 public:
  // Adds a file (and its parent directories). `stable` false hands the bytes out through
  // `owner`, like a tree read from disk.
  void addFile(const std::string& name, std::string content, bool stable = true) {
    addParents(name);
    // Content lives in a shared_ptr so a non-stable node can share ownership of its bytes. Adding
    // the same name again replaces the entry.
    entries_[name] = Entry{false, std::make_shared<const std::string>(std::move(content)), stable};
  }
  void addDir(const std::string& name) {
    addParents(name);
    entries_[name] = Entry{true, nullptr, true};
  }
  void failOpen(const std::string& name, TreeError error) { openErrors_[name] = error; }
  void failReadDir(const std::string& name, TreeError error) { readErrors_[name] = error; }

  std::variant<Node, TreeError> open(std::string_view name) const override {
    // An injected error wins even for a name that is not in the tree.
    if (auto e = openErrors_.find(std::string(name)); e != openErrors_.end()) return e->second;
    auto it = entries_.find(std::string(name));
    if (it == entries_.end()) return TreeError::NotFound;
    Node node;
    node.isDir = it->second.isDir;
    if (!node.isDir) {
      // data views the shared string, so stable views stay valid only while the tree lives.
      node.data = *it->second.content;
      node.stable = it->second.stable;
      if (!node.stable) node.owner = it->second.content;
    }
    return node;
  }

  std::variant<std::vector<DirEntry>, TreeError> readDir(std::string_view name) const override {
    if (auto e = readErrors_.find(std::string(name)); e != readErrors_.end()) return e->second;
    // "." lists the top level. Any other name uses "name/" as a prefix, so readDir("img") yields
    // "LOGO.PNG" but nothing deeper.
    const std::string prefix = name == "." ? "" : std::string(name) + "/";
    std::vector<DirEntry> out;
    for (const auto& [path, entry] : entries_) {
      // The root entry is skipped so it is never listed as its own child.
      if (path == "." || path.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = path.substr(prefix.size());
      // A remainder that still contains a slash belongs to a deeper directory.
      if (rest.empty() || rest.find('/') != std::string::npos) continue;
      out.push_back(DirEntry{rest, entry.isDir});
    }
    // Deliberately reversed: the server must sort on its own.
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  struct Entry {
    bool isDir = false;
    std::shared_ptr<const std::string> content;
    bool stable = true;
  };
  void addParents(const std::string& name) {
    // The root exists once anything is added; an empty tree answers NotFound for ".".
    entries_["."] = Entry{true, nullptr, true};
    // For "a/b/c" this adds "a" and "a/b".
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      entries_[name.substr(0, slash)] = Entry{true, nullptr, true};
  }
  std::map<std::string, Entry> entries_;
  std::map<std::string, TreeError> openErrors_;
  std::map<std::string, TreeError> readErrors_;
};

// Records the status, the headers as they stood when the status was fixed, and the body.
class RecordingWriter : public http::ResponseWriter {
 public:
  http::Fields& header() override { return live_; }
  void writeHeader(int code) override {
    // Only the first status counts; header changes made after it are not in the snapshot.
    if (status != 0) return;
    status = code;
    headers = live_;
  }
  void write(std::string_view bytes) override {
    // Writing a body before any status fixes the status at 200, as a real writer does.
    writeHeader(200);
    body.append(bytes);
  }
  void writeStable(http::Piece bytes, http::SentHandler sent = {}) override {
    writeHeader(200);
    body.append(bytes.bytes);
    stableWrites.push_back(bytes.bytes);
    // The sent callback runs at once with a default-constructed argument.
    if (sent) sent({});
  }

  void writeSource(std::unique_ptr<http::BodySource> source, uint64_t size) override {
    writeHeader(200);
    sourceSize = size;
    std::vector<http::Piece> pieces;
    // Pulls up to 4096 bytes per call and stops when a call leaves pieces empty.
    for (source->next(pieces, 4096); !pieces.empty(); source->next(pieces, 4096))
      for (const http::Piece& piece : pieces) body.append(piece.bytes);
  }

  // The header names in the order they were set, for exact header-set checks.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const http::Field& f : headers.items()) out.push_back(f.name);
    // Sorting makes the comparisons independent of the order the headers were set.
    std::sort(out.begin(), out.end());
    return out;
  }

  int status = 0;
  http::Fields headers;
  std::string body;
  // Views into the handler's stable bytes, kept so tests can compare data pointers.
  std::vector<std::string_view> stableWrites;
  uint64_t sourceSize = 0;  // what writeSource announced

 private:
  // The handler edits live_, while headers keeps the snapshot taken when the status was fixed.
  http::Fields live_;
};

struct Exchange {
  int status = 0;
  http::Fields headers;
  std::string body;
  std::vector<std::string> names;
  std::vector<std::string_view> stableWrites;
};

inline http::Request makeRequest(std::string method, std::string path, std::string query = "",
                                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.rawQuery = std::move(query);
  // The "?" is added only when the query is not empty.
  request.target = request.path + (request.rawQuery.empty() ? "" : "?" + request.rawQuery);
  for (auto& [name, value] : headers) request.headers.add(name, value);
  return request;
}

inline Exchange run(const http::Handler& handler, const http::Request& request) {
  RecordingWriter writer;
  handler.serve(writer, request);
  // Does nothing if the handler already set a status.
  writer.writeHeader(200);  // a handler that wrote nothing still answers 200
  return Exchange{writer.status, writer.headers, writer.body, writer.names(), writer.stableWrites};
}

// Sorts expected names so they can be compared with Exchange::names.
inline std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace file_server::testing
