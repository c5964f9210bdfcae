// Reading requests: the head a line at a time, and the bodies no handler reads.
//
//   byte rules      isToken, isFieldValue, isValidHost, parseVersion, parseContentLength
//   earlyResponse   the answer to a refused request
//   RequestReader   read → readRequestLine / readFieldLine / finishHead (the whole head's checks);
//                   next keeps the request's room for the one after it
//   BodySkipper     counting a body off: by length, or chunk by chunk
#include "http/request_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include "http/kept_room.hpp"
#include "http/path.hpp"
#include "http/status_text.hpp"
#include "text/ascii.hpp"
#include "text/percent.hpp"

namespace http {
namespace {

// The bytes for which `in` holds, and those of `also`, as a table: every byte of every name and
// Host value is looked up.
constexpr std::array<bool, 256> byteTable(bool (*in)(char32_t), std::string_view also) {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = in(static_cast<char32_t>(c));
  for (char c : also) table[static_cast<unsigned char>(c)] = true;
  return table;
}

// RFC 7230 tchar: the bytes of a method and a field name.
constexpr std::array<bool, 256> kTokenBytes = byteTable(text::isAsciiAlnum, "!#$%&'*+-.^_`|~");

bool isTokenByte(unsigned char c) {
  return kTokenBytes[c];
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!isTokenByte(c)) return false;
  return true;
}

// A field value may hold any byte but the controls other than tab.
bool isFieldValue(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// The bytes a Host value may hold: those of a host name, an IP literal and a port.
constexpr std::array<bool, 256> kHostBytes =
    byteTable([](char32_t c) { return text::isUriUnreserved(c) || text::isUriSubDelim(c); }, ":%[]");

bool isValidHost(std::string_view host) {
  for (unsigned char c : host)
    if (!kHostBytes[c]) return false;
  return true;
}

// "HTTP/d.d": the major and minor version, or false.
bool parseVersion(std::string_view version, int& major, int& minor) {
  if (version.size() != 8 || !version.starts_with("HTTP/") || !text::isAsciiDigit(version[5]) ||
      version[6] != '.' || !text::isAsciiDigit(version[7]))
    return false;
  major = version[5] - '0';
  minor = version[7] - '0';
  return true;
}

// A Content-Length value: decimal digits, at most 2^63 - 1.
bool parseContentLength(std::string_view value, std::uint64_t& length) {
  const std::optional<std::uint64_t> parsed = text::parseDecimal(value);
  if (!parsed || *parsed > INT64_MAX) return false;
  length = *parsed;
  return true;
}

constexpr std::string_view kBadRequest = "400 Bad Request";

}  // namespace

std::string earlyResponse(const EarlyAnswer& answer) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " ";
  out.append(statusText(answer.status));
  out.append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  out.append(answer.body);
  return out;
}

RequestReader::Status RequestReader::read(std::string_view received) {
  while (strayBudget_ > 0 && pos_ < received.size()) {
    if (received[pos_] != '\r' && received[pos_] != '\n') {
      strayBudget_ = 0;  // the request line has begun
      break;
    }
    headStart_ = scanned_ = ++pos_;
    --strayBudget_;
  }
  for (;;) {
    const std::size_t lf = received.find('\n', scanned_);
    if (lf == std::string_view::npos) {
      scanned_ = received.size();
      if (received.size() - headStart_ > kMaxHeadBytes) break;
      return Status::NeedMore;
    }
    if (lf + 1 - headStart_ > kMaxHeadBytes) break;
    // Every line ends in CR LF; a bare line feed leaves the request's framing in doubt.
    if (lf == pos_ || received[lf - 1] != '\r') return reject(400, kBadRequest);
    const std::string_view line = received.substr(pos_, lf - 1 - pos_);
    pos_ = scanned_ = lf + 1;
    const Status status = !inFields_     ? readRequestLine(line)
                          : line.empty() ? finishHead()
                                         : readFieldLine(line);
    if (status != Status::NeedMore) return status;
  }
  return reject(431, "431 Request Header Fields Too Large");
}

RequestReader::Status RequestReader::reject(int status, std::string_view body) {
  answer_ = EarlyAnswer{status, body};
  return Status::Rejected;
}

// "METHOD target HTTP/d.d": two single blanks apart.
RequestReader::Status RequestReader::readRequestLine(std::string_view line) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return reject(400, kBadRequest);
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return reject(400, kBadRequest);
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  if (!isToken(method) || !parseVersion(line.substr(second + 1), major_, minor_))
    return reject(400, kBadRequest);
  Request& request = head_.request;
  if (!parseTarget(method, target, request.path, request.rawQuery)) return reject(400, kBadRequest);
  request.method.assign(method);
  request.target.assign(target);
  request.version = major_ == 1 && minor_ == 0 ? 10 : 11;
  inFields_ = true;
  return Status::NeedMore;
}

// "Name: value", or a continuation of the previous field's value, which starts with a blank.
RequestReader::Status RequestReader::readFieldLine(std::string_view line) {
  RequestFields& fields = head_.request.headers;
  if (text::isBlank(line.front())) {
    const std::string_view more = text::trimBlanks(line);
    if (fields.empty() || !isFieldValue(more)) return reject(400, kBadRequest);
    fields.extendLast(" ");
    fields.extendLast(more);
    return Status::NeedMore;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return reject(400, kBadRequest);
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = text::trimBlanks(line.substr(colon + 1));
  if (!isToken(name) || !isFieldValue(value)) return reject(400, kBadRequest);
  fields.add(name, value);
  return Status::NeedMore;
}

// The checks that need the whole head, in the order the fields are interpreted.
RequestReader::Status RequestReader::finishHead() {
  RequestFields& fields = head_.request.headers;
  fields.shrink();
  int hosts = 0, encodings = 0, connections = 0;
  std::string_view host, encoding, length;
  bool lengthsDiffer = false, close = false, keepAlive = false, expectSeen = false;
  std::string_view expect;
  fields.forEach([&](std::string_view name, std::string_view value) {
    if (text::equalsIgnoreCase(name, "Host")) {
      if (hosts++ == 0) host = value;
    } else if (text::equalsIgnoreCase(name, "Transfer-Encoding")) {
      if (encodings++ == 0) encoding = value;
    } else if (text::equalsIgnoreCase(name, "Content-Length")) {
      if (length.data() == nullptr) length = value;
      lengthsDiffer = lengthsDiffer || value != length;
    } else if (text::equalsIgnoreCase(name, "Connection")) {
      // All Connection lines make one comma-separated list: an element counts in any of them.
      // On the first line "close" also closes as a word among blanks ("foo close"), as clients
      // that write it so mean; a later line's "foo close" does not.
      close = close || hasToken(value, "close") || (connections++ == 0 && hasWord(value, "close"));
      keepAlive = keepAlive || hasToken(value, "keep-alive");
    } else if (text::equalsIgnoreCase(name, "Expect")) {
      if (!std::exchange(expectSeen, true)) expect = value;  // the first one counts
    }
  });
  if (hosts > 1) return reject(400, "400 Bad Request: too many Host headers");

  const bool atLeast11 = major_ > 1 || (major_ == 1 && minor_ >= 1);
  // An HTTP/1.0 message has no transfer coding: the field is ignored there.
  const bool chunked = encodings > 0 && atLeast11;
  if (chunked && (encodings > 1 || !text::equalsIgnoreCase(encoding, "chunked")))
    return reject(501, "Unsupported transfer encoding");
  // Lengths that differ (an empty one among them) leave the body's end in doubt.
  if (lengthsDiffer) return reject(400, kBadRequest);
  if (chunked) {
    head_.body.kind = BodyFraming::Kind::Chunked;
  } else if (!length.empty()) {
    if (!parseContentLength(length, head_.body.length)) return reject(400, kBadRequest);
    head_.body.kind = BodyFraming::Kind::Length;
  }

  if (major_ != 1) return reject(505, "505 HTTP Version Not Supported");
  if (atLeast11 && hosts == 0 && head_.request.method != "CONNECT")
    return reject(400, "400 Bad Request: missing required Host header");
  if (hosts == 1 && !isValidHost(host)) return reject(400, "400 Bad Request: malformed Host header");

  // A body framed by a transfer coding the version does not have may still follow an HTTP/1.0
  // head: where it ends is unknown, so the connection ends after the answer.
  const bool framingInDoubt = encodings > 0 && !atLeast11;
  head_.keepAlive = !framingInDoubt && (atLeast11 ? !close : keepAlive && !close);
  head_.expectsContinue = hasToken(expect, "100-continue");
  return Status::Complete;
}

void RequestReader::next() {
  // Everything starts over but the request's texts, whose room is kept (RequestFields::clear).
  Request& request = head_.request;
  for (std::string* text : {&request.method, &request.target, &request.path, &request.rawQuery})
    emptyKeepingRoom(*text);
  request.headers.clear();
  request.version = 11;
  head_.body = BodyFraming();
  head_.keepAlive = head_.expectsContinue = false;
  answer_ = EarlyAnswer();
  pos_ = scanned_ = headStart_ = 0;
  strayBudget_ = 0;
  inFields_ = false;
  major_ = minor_ = 0;
}

// A chunk-size line or a trailer line longer than this is not worth reading.
constexpr std::size_t kMaxChunkLine = 4096;
// How many bytes of chunk framing and trailers are read beyond the body's own limit.
constexpr std::uint64_t kFramingAllowance = 64 * 1024;

BodySkipper::BodySkipper(BodyFraming framing, std::uint64_t limit) : framing_(framing), limit_(limit) {
  left_ = framing.kind == BodyFraming::Kind::Length ? framing.length : 0;
}

BodySkipper::Status BodySkipper::skip(std::string_view received, std::size_t& taken) {
  switch (framing_.kind) {
    case BodyFraming::Kind::None:
      return Status::Done;
    case BodyFraming::Kind::Length: {
      if (framing_.length > limit_) return Status::TooLong;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, received.size()));
      taken += n;
      left_ -= n;
      return left_ == 0 ? Status::Done : Status::NeedMore;
    }
    case BodyFraming::Kind::Chunked:
      return skipChunked(received, taken);
  }
  return Status::Malformed;
}

// chunk = size [; extensions] CRLF data CRLF; the last chunk has size 0 and trailer lines follow,
// up to a blank line.
BodySkipper::Status BodySkipper::skipChunked(std::string_view received, std::size_t& taken) {
  while (!received.empty()) {
    switch (step_) {
      case Step::Size:
        if (!takeLine(received, taken)) break;
        // Size lines, line ends and trailers are no body bytes, but reading them is no cheaper.
        if (framingBytes_ > limit_ + kFramingAllowance) return Status::TooLong;
        if (const Status status = endOfSizeLine(); status != Status::NeedMore) return status;
        break;
      case Step::Data: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, received.size()));
        received.remove_prefix(n);
        taken += n;
        left_ -= n;
        if (left_ == 0) step_ = Step::DataEnd;
        break;
      }
      case Step::DataEnd:
        // The data ends in exactly CR LF.
        if (line_.size() < 2) {
          line_.push_back(received.front());
          received.remove_prefix(1);
          ++taken;
          ++framingBytes_;
        }
        if (line_.size() == 2) {
          if (line_ != "\r\n") return Status::Malformed;
          line_.clear();
          step_ = Step::Size;
        }
        break;
      case Step::Trailer:
        if (!takeLine(received, taken)) break;
        if (framingBytes_ > limit_ + kFramingAllowance) return Status::TooLong;
        if (line_.empty()) {
          step_ = Step::Done;
          return Status::Done;
        }
        line_.clear();
        break;
      case Step::Done:
        return Status::Done;
    }
    if (line_.size() > kMaxChunkLine) return Status::Malformed;
  }
  return step_ == Step::Done ? Status::Done : Status::NeedMore;
}

bool BodySkipper::takeLine(std::string_view& received, std::size_t& taken) {
  const std::size_t lf = received.find('\n');
  const std::size_t n = lf == std::string_view::npos ? received.size() : lf + 1;
  line_.append(received.substr(0, n));
  received.remove_prefix(n);
  taken += n;
  framingBytes_ += n;
  if (lf == std::string_view::npos) return false;
  line_.pop_back();
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  return true;
}

// The chunk's size in hex digits, then perhaps blanks and extensions after a semicolon.
BodySkipper::Status BodySkipper::endOfSizeLine() {
  const std::string_view line = line_;
  const std::string_view digits = text::trimBlanks(line.substr(0, line.find(';')));
  std::uint64_t size = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
  if (digits.empty() || digits.size() > 16 || ec != std::errc() || end != digits.data() + digits.size())
    return Status::Malformed;
  line_.clear();
  if (size > limit_ - total_) return Status::TooLong;  // total_ never passes limit_
  total_ += size;
  left_ = size;
  step_ = size == 0 ? Step::Trailer : Step::Data;
  return Status::NeedMore;
}

}  // namespace http
