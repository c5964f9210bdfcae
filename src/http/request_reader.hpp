#pragma once
// Reading a request head from the bytes a connection received, and the answers the HTTP layer
// gives itself to a request it cannot accept. Plain C++: the connection feeds it bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/handler.hpp"

namespace http {

// The request line and header fields may take this many bytes, blank line included: 1 MiB and
// the 4 KiB a reader may take before it enforces the limit.
constexpr std::size_t kMaxHeadBytes = (1u << 20) + 4096;

// The answer to a request refused before any handler sees it.
struct EarlyAnswer {
  int status = 0;
  std::string_view body;
};

// The bytes of an early answer, which closes the connection.
std::string earlyResponse(const EarlyAnswer& answer);

// How the request's body is delimited.
struct BodyFraming {
  enum class Kind { None, Length, Chunked } kind = Kind::None;
  std::uint64_t length = 0;  // for Length

  bool present() const { return kind == Kind::Chunked || (kind == Kind::Length && length > 0); }
};

// A request head that was accepted.
struct RequestHead {
  Request request;
  BodyFraming body;
  bool keepAlive = false;        // whether the request's own fields let the connection stay open
  bool expectsContinue = false;  // the client waits for "100 Continue" before sending the body
};

// Reads one request head at a time. It is handed all the bytes received so far for the request
// each time more arrive, and takes each line once, as soon as it is complete: a fault is answered
// at the line that shows it, and the head's own checks run at its blank line.
class RequestReader {
 public:
  enum class Status { NeedMore, Complete, Rejected };

  // Before the next request line, up to four CR or LF bytes are skipped: some clients send a
  // line end after a body.
  void skipStrayLineEnds() { strayBudget_ = 4; }

  // Reads on through `received`: the same bytes as the last call, and possibly more after them.
  Status read(std::string_view received);

  // Once Complete or Rejected: how many bytes of `received` the head took.
  std::size_t consumed() const { return pos_; }
  // Once Rejected: the answer to send before closing.
  const EarlyAnswer& answer() const { return answer_; }
  // Once Complete: the request, valid until next().
  const RequestHead& head() const { return head_; }
  // Once the request is answered: ready for the next one, keeping the room the last one's texts
  // took when it is small.
  void next();

 private:
  Status reject(int status, std::string_view body);
  Status readRequestLine(std::string_view line);
  Status readFieldLine(std::string_view line);
  Status finishHead();

  RequestHead head_;
  EarlyAnswer answer_;
  std::size_t pos_ = 0;        // where the current line starts
  std::size_t scanned_ = 0;    // how far the current line is known to hold no line feed
  std::size_t headStart_ = 0;  // where the request line starts, after stray line ends
  int strayBudget_ = 0;
  bool inFields_ = false;  // the request line has been read
  int major_ = 0, minor_ = 0;
};

// Counts and drops a request body as it arrives, so that the connection can read the next
// request after it. At most `limit` body bytes are worth reading; a longer body ends the
// connection instead.
class BodySkipper {
 public:
  enum class Status { NeedMore, Done, TooLong, Malformed };

  BodySkipper(BodyFraming framing, std::uint64_t limit);

  // Takes what belongs to the body from the front of `received`, adding the count to `taken`.
  Status skip(std::string_view received, std::size_t& taken);

 private:
  enum class Step { Size, Data, DataEnd, Trailer, Done };

  Status skipChunked(std::string_view received, std::size_t& taken);
  // Collects the line being read into `line_`; true once it is complete.
  bool takeLine(std::string_view& received, std::size_t& taken);
  Status endOfSizeLine();

  BodyFraming framing_;
  std::uint64_t limit_;
  std::uint64_t left_ = 0;          // bytes of the body (Length) or of the current chunk still to come
  std::uint64_t total_ = 0;         // body bytes seen so far
  std::uint64_t framingBytes_ = 0;  // bytes of size lines, line ends and trailers
  Step step_ = Step::Size;
  std::string line_;  // a chunk-size or trailer line read so far
};

}  // namespace http
