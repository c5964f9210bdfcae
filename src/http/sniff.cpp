/*
 * Judges a body's content type from its first bytes. detectContentType trims the data to
 * kSniffLength and walks kSignatures in order; matches dispatches each entry on its Kind to one
 * matcher, and the first entry that matches supplies the returned type. The final Text entry
 * accepts any data without binary bytes, so application/octet-stream comes back only for data
 * holding such a byte. Empty data matches no signature but passes the text test, giving
 * "text/plain; charset=utf-8".
 */
#include "http/sniff.hpp"

#include <array>
#include <cstdint>

#include "text/ascii.hpp"

namespace http {
namespace {

// The white space that markup signatures may be preceded by.
bool isWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

std::string_view skipWhitespace(std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

// Bytes that never occur in text: control characters other than tab, line feed, form feed,
// carriage return and escape.
bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// Html compares case-insensitively after white space, Masked compares byte by byte under a mask,
// Exact is a plain prefix, while Mp4 and Text inspect the data with their own rules and ignore
// pattern.
enum class Kind { Html, Masked, Exact, Mp4, Text };

struct Signature {
  Kind kind = Kind::Exact;
  std::string_view pattern = {};  // for Html: upper-case tag text
  std::string_view mask = {};     // Masked only; same length as pattern
  bool skipWs = false;            // Masked only
  std::string_view type = {};
};

// An HTML signature matches case-insensitively after white space and must be followed by a byte
// that ends a tag name (a blank or ">").
bool matchesHtml(std::string_view data, std::string_view pattern) {
  data = skipWhitespace(data);
  // The `<=` requires one byte beyond the tag so the terminator can be read: "<p>" matches "<P",
  // but a body of just "<P" does not.
  if (data.size() <= pattern.size() || !text::startsWithIgnoreCase(data, pattern)) return false;
  const char end = data[pattern.size()];
  return end == ' ' || end == '>';
}

bool matchesMasked(std::string_view data, const Signature& s) {
  if (s.skipWs) data = skipWhitespace(data);
  // A mask of the wrong length rejects the entry rather than reading past it, and data shorter
  // than the pattern never matches.
  if (s.mask.size() != s.pattern.size() || data.size() < s.pattern.size()) return false;
  // Each data byte is ANDed with its mask byte before comparing, so a zero mask byte accepts any
  // value there; this is how the four RIFF size bytes are skipped.
  for (size_t i = 0; i < s.pattern.size(); ++i)
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i])) !=
        static_cast<unsigned char>(s.pattern[i]))
      return false;
  return true;
}

// An ISO base media file whose first box is "ftyp" naming an "mp4" brand (the minor version at
// offset 12 is not a brand).
bool matchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  // The first box's size is a big-endian 32-bit number in bytes 0 to 3.
  const uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie within the trimmed data, so a box larger than 512 bytes never matches.
  // Example: size 24 checks brands at offsets 8, 16 and 20.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Each brand is four bytes; only the first three are compared with "mp4". Because boxSize is a
  // multiple of 4, start + 3 stays inside the box.
  for (uint32_t start = 8; start < boxSize; start += 4) {
    if (start == 12) continue;
    if (data.substr(start, 3) == "mp4") return true;
  }
  return false;
}

bool matchesText(std::string_view data) {
  // Empty data has no binary byte and so counts as text.
  for (unsigned char c : data)
    if (isBinaryByte(c)) return false;
  return true;
}

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr Signature html(std::string_view tag) {
  return {.kind = Kind::Html, .pattern = tag, .type = kHtml};
}
constexpr Signature exact(std::string_view prefix, std::string_view type) {
  return {.kind = Kind::Exact, .pattern = prefix, .type = type};
}
constexpr Signature masked(std::string_view pattern, std::string_view mask, std::string_view type,
                           bool skipWs = false) {
  return {.kind = Kind::Masked, .pattern = pattern, .mask = mask, .skipWs = skipWs, .type = type};
}

// Tried in order; the first match decides.
constexpr std::array kSignatures = {
    html("<!DOCTYPE HTML"),
    html("<HTML"),
    html("<HEAD"),
    html("<SCRIPT"),
    html("<IFRAME"),
    html("<H1"),
    html("<DIV"),
    html("<FONT"),
    html("<TABLE"),
    html("<A"),
    html("<STYLE"),
    html("<TITLE"),
    html("<B"),
    html("<BODY"),
    html("<BR"),
    html("<P"),
    html("<!--"),
    masked("<?xml", "\xFF\xFF\xFF\xFF\xFF", "text/xml; charset=utf-8", /*skipWs=*/true),
    exact("%PDF-", "application/pdf"),
    exact("%!PS-Adobe-", "application/postscript"),
    // Byte-order marks.
    masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"),
    masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"),
    masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"),
    // Images.
    exact("\x00\x00\x01\x00"sv, "image/x-icon"),
    exact("\x00\x00\x02\x00"sv, "image/x-icon"),
    exact("BM", "image/bmp"),
    exact("GIF87a", "image/gif"),
    exact("GIF89a", "image/gif"),
    masked("RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "image/webp"),
    exact("\x89PNG\x0D\x0A\x1A\x0A", "image/png"),
    exact("\xFF\xD8\xFF", "image/jpeg"),
    // Audio and video.
    masked("FORM\x00\x00\x00\x00"
           "AIFF"sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"),
    masked("ID3", "\xFF\xFF\xFF", "audio/mpeg"),
    masked("OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF"sv, "application/ogg"),
    masked("MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "audio/midi"),
    masked("RIFF\x00\x00\x00\x00"
           "AVI "sv,
           "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"),
    masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"),
    Signature{.kind = Kind::Mp4, .type = "video/mp4"},
    exact("\x1A\x45\xDF\xA3", "video/webm"),
    // Fonts.
    masked("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
           "application/vnd.ms-fontobject"),
    exact("\x00\x01\x00\x00"sv, "font/ttf"),
    exact("OTTO", "font/otf"),
    exact("ttcf", "font/collection"),
    exact("wOFF", "font/woff"),
    exact("wOF2", "font/woff2"),
    // Archives.
    exact("\x1F\x8B\x08", "application/x-gzip"),
    exact("PK\x03\x04", "application/zip"),
    exact("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    exact("Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"),
    exact("\x00\x61\x73\x6D"sv, "application/wasm"),
    Signature{.kind = Kind::Text, .type = kText},
};

bool matches(std::string_view data, const Signature& s) {
  switch (s.kind) {
    case Kind::Html:
      return matchesHtml(data, s.pattern);
    case Kind::Masked:
      return matchesMasked(data, s);
    case Kind::Exact:
      return data.starts_with(s.pattern);
    case Kind::Mp4:
      return matchesMp4(data);
    case Kind::Text:
      return matchesText(data);
  }
  return false;
}

}  // namespace

std::string_view detectContentType(std::string_view data) {
  // substr clamps, so shorter data is kept whole.
  data = data.substr(0, kSniffLength);
  for (const Signature& s : kSignatures)
    if (matches(data, s)) return s.type;
  // Reached only when the sniffed bytes contain a binary byte and no earlier signature matched.
  return kOctetStream;
}

}  // namespace http
