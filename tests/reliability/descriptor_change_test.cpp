// The descriptor file changes while the program loads it: cut to nothing, copied over with a
// small descriptor, rewritten at the same size. Whatever moment it happens at, the program must
// end with its failure line and status 0 or serve a document that is valid JSON; never die by a
// signal. Rewritten in place by another version, it must serve one version's document whole,
// never one made of both.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../fuzz/targets/json_check.hpp"
#include "../e2e/process.hpp"
#include "../server/raw_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = APIDOC_SERVER;
constexpr unsigned short kPort = 8087;
constexpr std::string_view kFailurePrefix = "descriptor::decode(content, application) error ";

// A descriptor of about `size` bytes: controllers of apis with parameters, non-ASCII and escaped
// texts among them.
std::string largeDescriptor(std::size_t size) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application name=\"big\" "
      "packagename=\"p\">\n<controllers>\n";
  for (int c = 0; xml.size() < size; ++c) {
    const std::string n = std::to_string(c);
    xml +=
        "<controller name=\"c" + n + "\" desc=\"caf\xC3\xA9 &amp; " + n + "\" dir=\"d\" skip_login=\"1\">\n";
    for (int a = 0; a < 10; ++a) {
      const std::string m = std::to_string(a);
      xml +=
          "  <api name=\"api" + m + "\" desc=\"Returns the records, size &lt; " + m + "\" function=\"f" + m +
          "\" table=\"t_user\" method=\"GET\">\n    <param name=\"page\" type=\"int\" trans-type=\"query\" "
          "desc=\"Page number\" must=\"true\" default-value=\"1\"/>\n    <return><success ref=\"Ok\" "
          "desc=\"The "
          "records\"/><failure ref=\"Error\" desc=\"Failed\"/></return>\n  </api>\n";
    }
    xml += "</controller>\n";
  }
  return xml + "</controllers>\n</application>\n";
}

void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The body of GET /swagger.json, or nothing when the program does not answer with a document.
std::optional<std::string> fetchDocument() {
  try {
    server::testing::RawClient client(kPort);
    client.send("GET /swagger.json HTTP/1.0\r\nHost: localhost\r\n\r\n");
    const std::string response = client.readAll(30s);
    const std::size_t body = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/1.0 200 OK\r\n") || body == std::string::npos) return std::nullopt;
    return response.substr(body + 4);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// How one run ended.
struct Outcome {
  bool signalled = false;  // the program died by a signal, or did not end nor serve in time
  std::string line;        // what it printed when it ended by itself
  std::optional<int> status;
  std::optional<std::string> document;  // what it served
};

// Starts the program on `path`, calls `change` after `delay`, and waits until the program has
// either ended by itself or serves.
Outcome run(const std::string& path, std::chrono::microseconds delay, const std::function<void()>& change) {
  e2e::Process program({kProgram, path});
  std::this_thread::sleep_for(delay);
  change();
  Outcome outcome;
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    if (const std::optional<int> status = program.waitExit(5ms)) {
      outcome.signalled = *status < 0;
      outcome.status = status;
      outcome.line = program.out();
      return outcome;
    }
    try {
      server::testing::RawClient probe(kPort);
    } catch (const std::exception&) {
      continue;  // not listening yet
    }
    outcome.document = fetchDocument();
    program.stop();
    return outcome;
  }
  outcome.signalled = true;
  return outcome;
}

TEST(DescriptorChange, ChangesWhileLoadingEndInALineOrAValidDocument) {
  const std::string path = testing::TempDir() + "/descriptor_change-" + std::to_string(::getpid()) + ".xml";
  const std::string large = largeDescriptor(8 << 20);
  const std::string small =
      "<application name=\"small\"><controllers><controller name=\"c\"><api name=\"a\" "
      "method=\"GET\"/></controller></controllers></application>\n";
  // The same size, with bytes that are no UTF-8 where letters were: if they reached the
  // document unchecked, it would not be JSON.
  std::string rewritten = large;
  std::replace(rewritten.begin(), rewritten.end(), 'e', '\xFF');

  // An undisturbed load: it serves, and tells how long loading takes here.
  writeFile(path, large);
  const auto start = Clock::now();
  const Outcome plain = run(path, 0us, [] {});
  const auto loading = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_TRUE(plain.document.has_value()) << plain.line;
  ASSERT_TRUE(fuzz::isJson(*plain.document));

  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"cut to nothing", [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }},
      {"copied over with a small descriptor", [&] { writeFile(path, small); }},
      {"rewritten at the same size",
       [&] {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, rewritten.data(), rewritten.size(), 0),
                   static_cast<ssize_t>(rewritten.size()));
         ::close(fd);
       }},
  };
  int lines = 0, documents = 0;
  for (const auto& [what, change] : changes) {
    // Moments from the start to near the end of loading.
    for (const double at : {0.0, 0.05, 0.15, 0.3, 0.5, 0.8}) {
      writeFile(path, large);
      const auto delay =
          std::chrono::microseconds(static_cast<long>(at * static_cast<double>(loading.count())));
      const Outcome outcome = run(path, delay, change);
      SCOPED_TRACE(std::string(what) + " after " + std::to_string(delay.count()) + " us");
      EXPECT_FALSE(outcome.signalled) << "status " << outcome.status.value_or(-1);
      if (outcome.signalled) continue;
      if (outcome.status) {
        EXPECT_EQ(*outcome.status, 0);
        EXPECT_TRUE(outcome.line.starts_with(kFailurePrefix) && outcome.line.ends_with("\n") &&
                    std::count(outcome.line.begin(), outcome.line.end(), '\n') == 1)
            << outcome.line;
        ++lines;
      } else {
        ASSERT_TRUE(outcome.document.has_value());
        EXPECT_TRUE(fuzz::isJson(*outcome.document));
        ++documents;
      }
    }
  }
  std::printf("%d failure lines, %d documents served\n", lines, documents);
  ::unlink(path.c_str());
}

TEST(DescriptorChange, RewrittenInPlaceServesOneVersionWhole) {
  const std::string path = testing::TempDir() + "/descriptor_rewrite-" + std::to_string(::getpid()) + ".xml";
  // Two versions of the same size that differ all through the file: a read that took bytes from
  // both decodes into a valid document that is neither.
  const std::string first = largeDescriptor(24 << 20);
  std::string second = first;
  std::replace(second.begin(), second.end(), 'P', 'Q');  // "Page number" only
  ASSERT_NE(first, second);

  const auto documentOf = [&](const std::string& bytes) {
    writeFile(path, bytes);
    const Outcome outcome = run(path, 0us, [] {});
    return outcome.document.value_or("");
  };
  const auto start = Clock::now();
  const std::string firstDocument = documentOf(first);
  const auto loading = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  const std::string secondDocument = documentOf(second);
  ASSERT_TRUE(fuzz::isJson(firstDocument));
  ASSERT_TRUE(fuzz::isJson(secondDocument));
  ASSERT_NE(firstDocument, secondDocument);

  // As an editor that does not rename writes: over the old bytes, a megabyte at a time.
  const auto rewrite = [&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < second.size(); at += kPiece) {
      const std::size_t size = std::min(kPiece, second.size() - at);
      ASSERT_EQ(::pwrite(fd, second.data() + at, size, static_cast<off_t>(at)), static_cast<ssize_t>(size));
    }
    ::close(fd);
  };
  constexpr int kTries = 50;
  int firsts = 0, seconds = 0, lines = 0, mixed = 0;
  for (int i = 0; i < kTries; ++i) {
    writeFile(path, first);
    // Moments from the program's start through its read of the file and on into decoding.
    const auto delay = loading * i / (8 * kTries);
    const Outcome outcome = run(path, delay, rewrite);
    SCOPED_TRACE("rewritten after " + std::to_string(delay.count()) + " us");
    ASSERT_FALSE(outcome.signalled) << "status " << outcome.status.value_or(-1);
    if (outcome.status) {
      EXPECT_EQ(*outcome.status, 0);
      EXPECT_TRUE(outcome.line.starts_with(kFailurePrefix)) << outcome.line;
      ++lines;
    } else if (outcome.document == firstDocument) {
      ++firsts;
    } else if (outcome.document == secondDocument) {
      ++seconds;
    } else {
      ++mixed;
    }
  }
  std::printf("loading %ld us; of %d: %d first version, %d second version, %d failure lines, %d of neither\n",
              static_cast<long>(loading.count()), kTries, firsts, seconds, lines, mixed);
  EXPECT_EQ(mixed, 0);
  ::unlink(path.c_str());
}

}  // namespace
