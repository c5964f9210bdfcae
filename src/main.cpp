// Start-up: read and decode the descriptor, build the API document once, then serve it and the
// front end until the process is stopped.
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "apidoc/build.hpp"
#include "apidoc/serialize.hpp"
#include "descriptor/decode.hpp"
#include "file_server/file_server.hpp"
#include "http/document_handler.hpp"
#include "http/router.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"
#include "platform/open_files.hpp"
#include "platform/program_image.hpp"
#include "platform/read_file.hpp"
#include "platform/sockets.hpp"
#include "server/server.hpp"
#include "static_tree/get_file_system.hpp"

namespace {

// Names the decoding call and its two arguments; the decoder's message follows it.
constexpr std::string_view kFailurePrefix = "descriptor::decode(content, application) error ";

constexpr std::string_view kListenAddress = ":8087";

constexpr std::string_view kOutOfMemory = "out of memory while loading the descriptor";

}  // namespace

int main(int argc, char** argv) {
  // Each connection holds a descriptor: take all the system allows before serving any.
  platform::raiseOpenFilesLimit();
  // A client that leaves while a body goes out from the program's file ends that send with an
  // error, not the process.
  platform::ignoreBrokenPipe();
  const std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  if (arguments.size() < 2) {
    platform::writeStderr("usage: apidoc-server DESCRIPTOR.xml\n");
    return 2;
  }

  http::Bs document;
  try {
    descriptor::XmlApplication application;
    if (auto error = descriptor::decode(
            std::make_shared<platform::FileContent>(platform::readWholeFile(arguments[1])), application)) {
      platform::writeStdout(std::string(kFailurePrefix).append(error->message).append("\n"));
      return 0;
    }
    // Only the document is served: the records point into the file's bytes, and building takes
    // them apart, gives back the bytes it is done with as it goes and lets the rest go once the
    // document holds its own texts, so that a large descriptor is not held several times over.
    document.V = apidoc::serializeApiDocument(apidoc::buildApiDocument(std::move(application)));
  } catch (const std::bad_alloc&) {
    // No size is too large to try, but running out must end the program as its other ends do
    // (a line and status 0), not by a signal. All that loading held is given back by now.
    platform::logLine(kOutOfMemory);
    return 0;
  }
  // Decoding and building freed far more than the document keeps (3 to 7 times it, in many small
  // blocks the C library holds on to): it goes back before serving.
  platform::releaseFreedMemory();

  http::Router router;
  router.handle("/swagger.json", document);
  // The compiled-in files are sent from the program's own file where the system can.
  const platform::ProgramImage image = platform::ProgramImage::open();
  auto tree = static_tree::getFileSystem(/*useOS=*/false, &image);
  if (const auto* error = std::get_if<static_tree::FileSystemError>(&tree)) {
    // Serving without the web files makes no sense.
    platform::writeStderr(error->message + "\n");
    return 1;
  }
  const file_server::FileServer files(*std::get<std::unique_ptr<const static_tree::FileTree>>(tree));
  router.handle("/", files);

  // Returns only when the port cannot be bound or accepting fails for good: the run just ends.
  (void)server::listenAndServe(kListenAddress, router);
  return 0;
}
