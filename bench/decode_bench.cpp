// Descriptor loading, side by side with pugixml parsing the same bytes into its DOM (default
// options). Every measurement runs in a child process of its own, so that each peak resident
// size is that of one load alone; rounds alternate between the two and the medians are printed.
//
// Three figures each:
// - cold: one load in a fresh child, the file read as the program reads it (pugixml: read
//   whole into a string);
// - warm: the same bytes decoded again and again in one child, the best of several passes;
// - whole process: with SERVER and PUGI_LOAD given, the product and bench/pugi_load started
//   on a copy of the file cut short before its last ">", so that each reads all of it, prints
//   its failure line and exits; wall time from fork to exit.
//
//   decode_bench FILE.xml [ROUNDS [SERVER PUGI_LOAD]]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apidoc/build.hpp"
#include "apidoc/serialize.hpp"
#include "descriptor/decode.hpp"
#include "platform/read_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double decode = 0, build = 0, serialize = 0;  // seconds
  double documentBytes = 0;
  double peakKiB = 0;  // the child's peak resident size
  double baseKiB = 0;  // the child's resident size with the file loaded, before parsing
};

// Passes of the warm figure; the best one counts.
constexpr int kWarmPasses = 7;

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
  if (ours) {
    auto content = std::make_shared<platform::FileContent>(platform::readWholeFile(path));
    s.baseKiB = residentKiB();
    descriptor::XmlApplication application;
    auto start = Clock::now();
    if (auto error = descriptor::decode(std::move(content), application)) {
      std::fprintf(stderr, "decode failed: %s\n", error->message.c_str());
      std::exit(1);
    }
    s.decode = since(start);
    start = Clock::now();
    const apidoc::Swagger document = apidoc::buildApiDocument(std::move(application));
    s.build = since(start);
    start = Clock::now();
    const std::string json = apidoc::serializeApiDocument(document);
    s.serialize = since(start);
    s.documentBytes = double(json.size());
  } else {
    const std::string content = readAll(path);
    s.baseKiB = residentKiB();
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

// The work of the warm child: the best of several decodes of the same bytes. Each pass starts
// from empty records (or a new document) and their release is not timed.
Sample measureWarm(const char* path, bool ours) {
  // Warm means the memory too: what a pass frees stays with the process for the next one
  // instead of going back to the system and being faulted in afresh.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  Sample s;
  const std::string content = readAll(path);
  s.decode = 1e9;
  for (int pass = 0; pass < kWarmPasses; ++pass) {
    if (ours) {
      descriptor::XmlApplication application;
      // The bytes outlive every pass: nothing for the records to keep alive.
      const std::shared_ptr<const void> unowned(std::shared_ptr<const void>(), content.data());
      const auto start = Clock::now();
      if (auto error = descriptor::decode(content, unowned, application)) {
        std::fprintf(stderr, "decode failed: %s\n", error->message.c_str());
        std::exit(1);
      }
      s.decode = std::min(s.decode, since(start));
    } else {
      pugi::xml_document document;
      const auto start = Clock::now();
      const pugi::xml_parse_result result = document.load_buffer(content.data(), content.size());
      s.decode = std::min(s.decode, since(start));
      if (!result) std::exit(1);
    }
  }
  return s;
}

enum class Kind { Cold, Warm };

Sample inChild(const char* path, bool ours, Kind kind = Kind::Cold) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Sample s = kind == Kind::Cold ? measure(path, ours) : measureWarm(path, ours);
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

// A copy of the file without its last ">" and what follows it: a document that fails only at
// its very end.
std::string writeCutCopy(const char* path) {
  const std::string bytes = readAll(path);
  const std::string cutPath = std::string(path) + ".cut";
  std::ofstream out(cutPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.rfind('>')));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", cutPath.c_str());
    std::exit(1);
  }
  return cutPath;
}

struct Run {
  double wall = 0;     // seconds from fork to exit
  double peakKiB = 0;  // the process's peak resident size
  std::string output;  // what it printed on its standard output
};

// Starts `program` on `file` and waits for it to exit.
Run runProcess(const std::string& program, const std::string& file) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    execl(program.c_str(), program.c_str(), file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  Run run;
  std::array<char, 4096> chunk;
  for (ssize_t n; (n = read(fds[0], chunk.data(), chunk.size())) > 0;)
    run.output.append(chunk.data(), std::size_t(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.wall = since(start);
  run.peakKiB = double(usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || run.output.empty()) {
    std::fprintf(stderr, "%s on %s failed (status %d)\n", program.c_str(), file.c_str(), status);
    std::exit(1);
  }
  return run;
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
  const bool wholeProcess = argc > 4;
  std::ifstream probe(path, std::ios::binary | std::ios::ate);
  const double fileBytes = double(probe.tellg());
  const double mb = fileBytes / 1e6;

  std::vector<Sample> ours, peer, oursWarm, peerWarm;
  std::vector<Run> oursRuns, peerRuns;
  const std::string cutPath = wholeProcess ? writeCutCopy(path) : std::string();
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(inChild(path, true));
    peer.push_back(inChild(path, false));
    oursWarm.push_back(inChild(path, true, Kind::Warm));
    peerWarm.push_back(inChild(path, false, Kind::Warm));
    if (wholeProcess) {
      oursRuns.push_back(runProcess(argv[3], cutPath));
      peerRuns.push_back(runProcess(argv[4], cutPath));
    }
  }
  const double decode = medianOf(ours, [](const Sample& s) { return s.decode; });
  const double build = medianOf(ours, [](const Sample& s) { return s.build; });
  const double serialize = medianOf(ours, [](const Sample& s) { return s.serialize; });
  const double pugi = medianOf(peer, [](const Sample& s) { return s.decode; });
  const double warm = medianOf(oursWarm, [](const Sample& s) { return s.decode; });
  const double pugiWarm = medianOf(peerWarm, [](const Sample& s) { return s.decode; });
  const double docMB = medianOf(ours, [](const Sample& s) { return s.documentBytes; }) / 1e6;
  const double peakMB = medianOf(ours, [](const Sample& s) { return s.peakKiB; }) * 1024 / 1e6;
  const double workMB = medianOf(ours, [](const Sample& s) { return s.peakKiB - s.baseKiB; }) * 1024 / 1e6;
  const double pugiPeakMB = medianOf(peer, [](const Sample& s) { return s.peakKiB; }) * 1024 / 1e6;

  // Rates are megabytes (10^6 bytes) of descriptor per second, serialisation in document bytes.
  std::printf("file %s: %.1f MB, %d rounds (medians), document %.1f MB\n", path, mb, rounds, docMB);
  std::printf("  decode     %8.1f ms %8.1f MB/s   pugixml %8.1f ms %8.1f MB/s   ratio %.2f\n", decode * 1e3,
              mb / decode, pugi * 1e3, mb / pugi, pugi / decode);
  std::printf(
      "  warm       %8.1f ms %8.1f MB/s   pugixml %8.1f ms %8.1f MB/s   ratio %.2f (best of %d passes)\n",
      warm * 1e3, mb / warm, pugiWarm * 1e3, mb / pugiWarm, pugiWarm / warm, kWarmPasses);
  std::printf("  build      %8.1f ms %8.1f MB/s\n", build * 1e3, mb / build);
  std::printf("  serialise  %8.1f ms %8.1f MB/s (of document)\n", serialize * 1e3, docMB / serialize);
  std::printf("  all three  %8.1f ms %8.1f MB/s\n", (decode + build + serialize) * 1e3,
              mb / (decode + build + serialize));
  std::printf(
      "  peak RSS   %8.1f MB = %.2f x file (%.1f MB = %.2f x file above the loaded file)"
      "   pugixml %.1f MB = %.2f x file\n",
      peakMB, peakMB / mb, workMB, workMB / mb, pugiPeakMB, pugiPeakMB / mb);
  if (wholeProcess) {
    auto wall = [](const std::vector<Run>& runs) {
      std::vector<double> values;
      for (const Run& run : runs) values.push_back(run.wall);
      return median(values);
    };
    auto peak = [](const std::vector<Run>& runs) {
      std::vector<double> values;
      for (const Run& run : runs) values.push_back(run.peakKiB);
      return median(values) * 1024 / 1e6;
    };
    const double process = wall(oursRuns), pugiProcess = wall(peerRuns);
    std::printf(
        "  process    %8.1f ms, peak %.1f MB = %.2f x file   pugi_load %8.1f ms, peak %.1f MB = %.2f x file"
        "   time ours/peer %.2f (to the failure line, wall)\n",
        process * 1e3, peak(oursRuns), peak(oursRuns) / mb, pugiProcess * 1e3, peak(peerRuns),
        peak(peerRuns) / mb, process / pugiProcess);
    auto line = [](std::string text) {
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    };
    std::printf("    ours: %s\n    peer: %s\n", line(oursRuns.front().output).c_str(),
                line(peerRuns.front().output).c_str());
  }
  return 0;
}
