// Descriptor loading, side by side with pugixml parsing the same bytes into its DOM (default
// options). Every measurement runs in a child process of its own, so that each peak resident
// size is that of one load alone; rounds alternate between the two and the medians are printed.
//
//   decode_bench FILE.xml [ROUNDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apidoc/build.hpp"
#include "apidoc/serialize.hpp"
#include "descriptor/decode.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double decode = 0, build = 0, serialize = 0;  // seconds
  double documentBytes = 0;
  double peakKiB = 0;  // the child's peak resident size
  double baseKiB = 0;  // the child's resident size with the file loaded, before parsing
};

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

double residentKiB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The work of one child: load the file, run `ours` or pugixml, report the timings.
Sample measure(const char* path, bool ours) {
  Sample s;
  std::string content = readAll(path);
  s.baseKiB = residentKiB();
  if (ours) {
    descriptor::XmlApplication application;
    auto start = Clock::now();
    if (auto error = descriptor::decode(content, application)) {
      std::fprintf(stderr, "decode failed: %s\n", error->message.c_str());
      std::exit(1);
    }
    s.decode = since(start);
    // As the program does: the text is done with once decoded, the records once built on.
    std::string().swap(content);
    start = Clock::now();
    const apidoc::Swagger document = apidoc::buildApiDocument(std::move(application));
    s.build = since(start);
    start = Clock::now();
    const std::string json = apidoc::serializeApiDocument(document);
    s.serialize = since(start);
    s.documentBytes = double(json.size());
  } else {
    pugi::xml_document document;
    const auto start = Clock::now();
    const pugi::xml_parse_result result = document.load_buffer(content.data(), content.size());
    s.decode = since(start);
    if (!result) {
      std::fprintf(stderr, "pugixml failed: %s\n", result.description());
      std::exit(1);
    }
  }
  return s;
}

Sample inChild(const char* path, bool ours) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Sample s = measure(path, ours);
    const bool ok = write(fds[1], &s, sizeof s) == ssize_t(sizeof s);
    _exit(ok ? 0 : 1);
  }
  close(fds[1]);
  Sample s;
  const bool got = read(fds[0], &s, sizeof s) == ssize_t(sizeof s);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "measurement failed\n");
    std::exit(1);
  }
  s.peakKiB = double(usage.ru_maxrss);
  return s;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename F>
double medianOf(const std::vector<Sample>& samples, F field) {
  std::vector<double> values;
  for (const Sample& s : samples) values.push_back(field(s));
  return median(values);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_bench FILE.xml [ROUNDS]\n");
    return 2;
  }
  const char* path = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  const double fileBytes = double(probe.tellg());
  const double mb = fileBytes / 1e6;

  std::vector<Sample> ours, peer;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(inChild(path, true));
    peer.push_back(inChild(path, false));
  }
  const double decode = medianOf(ours, [](const Sample& s) { return s.decode; });
  const double build = medianOf(ours, [](const Sample& s) { return s.build; });
  const double serialize = medianOf(ours, [](const Sample& s) { return s.serialize; });
  const double pugi = medianOf(peer, [](const Sample& s) { return s.decode; });
  const double docMB = medianOf(ours, [](const Sample& s) { return s.documentBytes; }) / 1e6;
  const double peakMB = medianOf(ours, [](const Sample& s) { return s.peakKiB; }) * 1024 / 1e6;
  const double workMB = medianOf(ours, [](const Sample& s) { return s.peakKiB - s.baseKiB; }) * 1024 / 1e6;
  const double pugiPeakMB = medianOf(peer, [](const Sample& s) { return s.peakKiB; }) * 1024 / 1e6;

  // Rates are megabytes (10^6 bytes) of descriptor per second, serialisation in document bytes.
  std::printf("file %s: %.1f MB, %d rounds (medians), document %.1f MB\n", path, mb, rounds, docMB);
  std::printf("  decode     %8.1f ms %8.1f MB/s   pugixml %8.1f ms %8.1f MB/s   ratio %.2f\n", decode * 1e3,
              mb / decode, pugi * 1e3, mb / pugi, pugi / decode);
  std::printf("  build      %8.1f ms %8.1f MB/s\n", build * 1e3, mb / build);
  std::printf("  serialise  %8.1f ms %8.1f MB/s (of document)\n", serialize * 1e3, docMB / serialize);
  std::printf("  all three  %8.1f ms %8.1f MB/s\n", (decode + build + serialize) * 1e3,
              mb / (decode + build + serialize));
  std::printf(
      "  peak RSS   %8.1f MB = %.2f x file (%.1f MB = %.2f x file above the loaded file)"
      "   pugixml %.1f MB = %.2f x file\n",
      peakMB, peakMB / mb, workMB, workMB / mb, pugiPeakMB, pugiPeakMB / mb);
  return 0;
}
