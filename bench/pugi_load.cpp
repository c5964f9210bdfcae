// The peer of the product's start-up on a descriptor that fails: read the file the obvious way,
// parse it with pugixml's default DOM parse, print the outcome and exit.
//
//   pugi_load FILE.xml
#include <cstdio>
#include <fstream>
#include <pugixml.hpp>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pugi_load FILE.xml\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  pugi::xml_document document;
  const pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size());
  std::printf("pugixml: %s at offset %td\n", result.description(), result.offset);
  return 0;
}
