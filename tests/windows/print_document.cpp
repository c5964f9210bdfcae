// Prints the API document built from the descriptor named by the first argument, or the
// decoder's message on standard error.
#include <string>
#include <vector>

#include "apidoc/build.hpp"
#include "apidoc/serialize.hpp"
#include "descriptor/decode.hpp"
#include "platform/arguments.hpp"
#include "platform/console.hpp"
#include "platform/read_file.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = platform::commandLineArguments(argc, argv);
  if (arguments.size() != 2) {
    platform::writeStderr("usage: print_document DESCRIPTOR.xml\n");
    return 2;
  }
  descriptor::XmlApplication application;
  if (auto error = descriptor::decode(platform::readWholeFile(arguments[1]).view(), application)) {
    platform::writeStderr(error->message + "\n");
    return 1;
  }
  platform::writeStdout(apidoc::serializeApiDocument(apidoc::buildApiDocument(application)));
  return 0;
}
