/*
 * Walks a byte stream one response at a time. Each pass parses a status line and header block,
 * counts the response by status class, then skips the body by the framing its headers chose
 * (chunked, Content-Length or the connection's close) and continues at the next byte. The first
 * broken rule stops the walk and comes back as a failed HttpCheck naming the rule and the
 * response's position. A clean end returns the counts. With `truncated`, a cut-off last response
 * ends the walk instead of failing it.
 */
#pragma once
// Checks that bytes a server sent on one connection are a run of whole, well-formed HTTP/1.x
// responses. The fuzz target and the load tests share it.
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

struct HttpCheck {
  bool ok = true;
  std::string problem;  // when not ok
  unsigned responses = 0;
  unsigned statuses[6] = {};  // responses per status class, 1xx to 5xx at [1..5]
};

namespace detail {

// Accepts only the bytes HTTP allows in a header field name: printable ASCII other than space and
// the listed separators.
inline bool isToken(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

inline bool containsToken(std::string_view value, std::string_view token) {
  size_t start = 0;
  // Splits on commas and trims spaces and tabs from each item. With `<=`, an empty item after a
  // trailing comma is still tried, and the walk ends once start passes the size.
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view item = value.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    start = end + 1;
  }
  return false;
}

inline bool parseDecimal(std::string_view s, uint64_t& out) {
  // At most 18 digits keeps the value below 10^18, so out * 10 + d cannot overflow 64 bits. Empty
  // or longer input is refused before any digit is read.
  if (s.empty() || s.size() > 18) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace detail

// `truncated`: the stream may stop inside the last response (the reader gave up or saw a reset).
// A response without a body of its own (HEAD, 204, 304) is recognised by the next response, or
// the end, following its header block at once; it may then lack Content-Length.
inline HttpCheck checkHttpResponses(std::string_view s, bool truncated) {
  using namespace detail;
  HttpCheck result;
  // Appends the position result.responses + 1 to the reason and returns a copy, which the caller
  // hands back at once.
  auto fail = [&](std::string why) {
    result.ok = false;
    result.problem = std::move(why) + " in response " + std::to_string(result.responses + 1);
    return result;
  };
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t headEnd = s.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return truncated ? result : fail("header block without an end");
    // The head keeps the last header line's CRLF, so every line inside it ends with CRLF and the
    // header loop's find always succeeds.
    const std::string_view head = s.substr(pos, headEnd - pos + 2);
    const size_t lineEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, lineEnd);
    // "HTTP/1.1 200" is exactly 12 bytes, with the code at 9 to 11. A longer line must put a space
    // before its reason phrase.
    if (status.size() < 12 || !(status.starts_with("HTTP/1.1 ") || status.starts_with("HTTP/1.0 ")) ||
        (status.size() > 12 && status[12] != ' '))
      return fail("bad status line");
    uint64_t code = 0;
    if (!parseDecimal(status.substr(9, 3), code) || code < 100 || code > 599) return fail("bad status code");
    for (char c : status)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return fail("control byte in status line");

    bool chunked = false, close = false, hasLength = false;
    uint64_t length = 0;
    size_t at = lineEnd + 2;
    while (at < head.size()) {
      const size_t end = head.find("\r\n", at);
      const std::string_view line = head.substr(at, end - at);
      at = end + 2;
      const size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) return fail("header line without a name");
      for (size_t i = 0; i < colon; ++i)
        if (!isToken(line[i])) return fail("bad header name");
      std::string_view value = line.substr(colon + 1);
      for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return fail("control byte in header value");
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      const std::string_view name = line.substr(0, colon);
      // Every line naming these fields sets the flag anew, so the last Transfer-Encoding or
      // Connection line decides.
      if (iequals(name, "Transfer-Encoding")) chunked = containsToken(value, "chunked");
      if (iequals(name, "Connection")) close = containsToken(value, "close");
      if (iequals(name, "Content-Length")) {
        if (hasLength) return fail("two Content-Length fields");
        if (!parseDecimal(value, length)) return fail("bad Content-Length");
        hasLength = true;
      }
    }
    if (chunked && hasLength) return fail("both Content-Length and chunked");
    ++result.responses;
    ++result.statuses[code / 100];
    pos = headEnd + 4;

    const std::string_view rest = s.substr(pos);
    // A response counts as bodyless if another status line starts right after its head, as after a
    // reply to HEAD.
    const bool noBody =
        code < 200 || code == 204 || code == 304 || rest.empty() || rest.starts_with("HTTP/1.");
    // A 1xx response ends at its head and skips the close check below.
    if (code < 200) continue;
    // A response to HEAD needs no framing at all: nothing follows its header block.
    if (noBody) {
      if (close && !rest.empty()) return fail("bytes after a response that closes");
      continue;
    }
    if (chunked) {
      for (;;) {
        // pos walks the whole stream s; each chunk is a hex size line, then that many bytes and
        // CRLF.
        const size_t sizeEnd = s.find("\r\n", pos);
        if (sizeEnd == std::string_view::npos) return truncated ? result : fail("chunk size cut off");
        std::string_view sizeText = s.substr(pos, sizeEnd - pos);
        if (const size_t semi = sizeText.find(';'); semi != std::string_view::npos)
          sizeText = sizeText.substr(0, semi);
        // A chunk extension after ';' is dropped first. At most 15 hex digits keeps the size below
        // 2^60, so chunk * 16 and chunk + 2 cannot overflow.
        if (sizeText.empty() || sizeText.size() > 15) return fail("bad chunk size");
        uint64_t chunk = 0;
        for (char c : sizeText) {
          int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
          if (v < 0) return fail("bad chunk size");
          chunk = chunk * 16 + static_cast<uint64_t>(v);
        }
        pos = sizeEnd + 2;
        if (chunk == 0) {
          // No trailers from this server: the empty line follows at once.
          if (s.substr(pos, 2) != "\r\n")
            return truncated && s.size() - pos < 2 ? result : fail("last chunk without its end");
          pos += 2;
          break;
        }
        // pos never passes the end here, so the subtraction cannot wrap. For the size line "a", 10
        // data bytes plus CRLF, 12 in all, must remain.
        if (s.size() - pos < chunk + 2) return truncated ? result : fail("chunk cut off");
        if (s.substr(pos + chunk, 2) != "\r\n") return fail("chunk data without its end");
        pos += chunk + 2;
      }
    } else if (hasLength) {
      if (s.size() - pos < length) return truncated ? result : fail("body shorter than Content-Length");
      pos += length;
    } else {
      // Delimited by the close.
      if (!close && !status.starts_with("HTTP/1.0")) return fail("body without framing on a kept connection");
      pos = s.size();
    }
    // With Connection: close nothing may follow the body, so a second response on a closing
    // connection fails here.
    if (close && pos != s.size()) return fail("bytes after a response that closes");
  }
  return result;
}

}  // namespace fuzz
