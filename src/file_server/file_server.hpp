#pragma once
// Serves a FileTree over HTTP: redirects to canonical directory and file URLs, index pages,
// directory listings, content types, byte ranges and conditional requests.
#include <string>
#include <string_view>

#include "file_server/mime.hpp"
#include "http/handler.hpp"
#include "static_tree/file_tree.hpp"

namespace file_server {

// The tree's vocabulary, which the file server speaks throughout.
using static_tree::DirEntry;
using static_tree::FileTree;
using static_tree::Node;
using static_tree::TreeError;

class FileServer : public http::Handler {
 public:
  // `tree` must outlive the server. `registered` overrides where registered content types come
  // from (the operating system by default).
  explicit FileServer(const FileTree& tree, RegisteredTypes registered = nullptr)
      : tree_(tree), registered_(registered) {}

  void serve(http::ResponseWriter& writer, const http::Request& request) const override;

 private:
  void serveFile(http::ResponseWriter& writer, const http::Request& request, const Node& file,
                 std::string_view name) const;
  void serveMultipart(http::ResponseWriter& writer, const Node& file, std::string_view rangeHeader,
                      const std::string& contentType, bool head) const;
  void serveListing(http::ResponseWriter& writer, std::string_view name) const;
  // From the name's extension, else sniffed from the first bytes; valid until the next call on
  // this thread.
  const std::string& contentTypeOf(std::string_view name, std::string_view data) const;

  const FileTree& tree_;
  RegisteredTypes registered_;
};

}  // namespace file_server
