// Start-up: read and decode the descriptor, then (as the serving parts land) build the API
// document and serve it.
#include <string>
#include <string_view>

#include "descriptor/decode.hpp"
#include "platform/console.hpp"
#include "platform/read_file.hpp"

namespace {

// Names the decoding call and its two arguments; the decoder's message follows it.
constexpr std::string_view kFailurePrefix = "descriptor::decode(content, application) error ";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    platform::writeStderr("usage: apidoc-server DESCRIPTOR.xml\n");
    return 2;
  }

  descriptor::XmlApplication application;
  const std::string content = platform::readWholeFile(argv[1]);
  if (auto error = descriptor::decode(content, application)) {
    platform::writeStdout(std::string(kFailurePrefix).append(error->message).append("\n"));
    return 0;
  }
  return 0;
}
