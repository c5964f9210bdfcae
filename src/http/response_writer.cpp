// The response writer: what a handler writes, buffered, then the bytes for the wire.
//
//   texts           httpDate, currentDate (the Date cache, one per thread)
//   recording       reset, header, writeHeader, write, writeStable, writeSource
//   sniffing        sniffedType over the first bytes, remembered per thread
//   framing         chooseFraming (once the handler has returned), allowsKeepAlive
//   finishing       finish → settleFields → writeHeadBlock → assembleWire
//   sending         nextPieces, reportSent
#include "http/response_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

#include "http/kept_room.hpp"
#include "http/sniff.hpp"
#include "http/status_text.hpp"
#include "platform/clock.hpp"
#include "text/ascii.hpp"

namespace http {
namespace {

bool bodyAllowed(int status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

// A Content-Length a handler set: decimal digits, blanks around them allowed.
std::optional<size_t> parseLength(std::string_view value) {
  const std::optional<std::uint64_t> length = text::parseDecimal(text::trimBlanks(value));
  if (!length || *length > SIZE_MAX) return std::nullopt;
  return static_cast<size_t>(*length);
}

// Where the bytes of `text` go in a head block being written; returns the end of them.
char* put(char* out, std::string_view text) {
  if (!text.empty()) std::memcpy(out, text.data(), text.size());  // an empty view may have no bytes at all
  return out + text.size();
}

std::size_t fieldLineSize(std::string_view name, std::string_view value) {
  return name.size() + value.size() + 4;  // ": " and CRLF
}

// Writes the line of a field. A line break inside a value would end the header block early: in a
// value that may hold one, each becomes a space. Values rarely hold one, and none the server adds.
char* putField(char* out, std::string_view name, std::string_view value, bool mayBreak) {
  out = put(put(out, name), ": ");
  char* const start = out;
  out = put(out, value);
  if (mayBreak && (value.find('\r') != std::string_view::npos || value.find('\n') != std::string_view::npos))
    std::replace_if(
        start, out, [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return put(out, "\r\n");
}

// The server's own say over these fields: which of them a handler stored, found in one pass.
enum OwnField : unsigned {
  kTransferEncoding = 1,
  kContentType = 2,
  kContentLength = 4,
  kDate = 8,
  kConnection = 16,
};

unsigned ownFields(const Fields& fields) {
  unsigned found = 0;
  for (const Field& f : fields.items()) {
    const std::string_view name = f.name;
    if (text::equalsIgnoreCase(name, "Transfer-Encoding"))
      found |= kTransferEncoding;
    else if (text::equalsIgnoreCase(name, "Content-Type"))
      found |= kContentType;
    else if (text::equalsIgnoreCase(name, "Content-Length"))
      found |= kContentLength;
    else if (text::equalsIgnoreCase(name, "Date"))
      found |= kDate;
    else if (text::equalsIgnoreCase(name, "Connection"))
      found |= kConnection;
  }
  return found;
}

}  // namespace

std::string httpDate(std::time_t time) {
  char buf[40];
  return std::string(buf, httpDate(time, buf));
}

std::size_t httpDate(std::time_t time, std::span<char> out) {
  const std::tm utc = platform::calendarTime(time, platform::TimeZone::Utc);
  return std::strftime(out.data(), out.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
}

std::string_view currentDate() {
  thread_local std::time_t second = -1;
  thread_local std::array<char, 40> text{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    length = httpDate(now, text);
    second = now;
  }
  return std::string_view(text.data(), length);
}

void BufferedResponseWriter::reset(Answering answering) {
  head_ = answering.head;
  version_ = answering.version;
  status_ = 0;
  frozen_ = false;
  fields_.clear();
  ignored_.clear();
  emptyKeepingRoom(copies_);
  emptyKeepingRoom(parts_);
  emptyKeepingRoom(headSample_);
  emptyKeepingRoom(sample_);
  bodyBytes_ = 0;
  emptyKeepingRoom(waiting_);
  source_.reset();
  sourceLeft_ = 0;
  framing_.reset();
  addedCount_ = 0;
  emptyKeepingRoom(headBlock_);
  emptyKeepingRoom(wire_);
  emptyKeepingRoom(sourcePieces_);
  tail_ = {};
  turn_ = Turn::Wire;
  closeAfter_ = false;
}

Fields& BufferedResponseWriter::header() {
  return frozen_ ? ignored_ : fields_;
}

void BufferedResponseWriter::writeHeader(int status) {
  if (status_ == 0) status_ = status;
}

void BufferedResponseWriter::write(std::string_view bytes) {
  append(bytes, /*stable=*/false);
}

void BufferedResponseWriter::writeStable(Piece bytes, SentHandler sent) {
  append(bytes, /*stable=*/true);
  if (!sent) return;
  if (!bodyAllowed(status_)) return sent(std::make_error_code(std::errc::operation_not_permitted));
  // Buffered bytes and bytes of a HEAD response count as sent at once.
  if (head_ || !frozen_ || bytes.bytes.empty()) return sent({});
  waiting_.push_back(std::move(sent));
}

void BufferedResponseWriter::writeSource(std::unique_ptr<BodySource> source, uint64_t size) {
  if (status_ == 0) status_ = 200;
  if (!bodyAllowed(status_) || size == 0) return;
  bodyBytes_ += size;
  if (bodyBytes_ > kBufferSize) frozen_ = true;
  if (head_) return;
  source_ = std::move(source);
  sourceLeft_ = size;
}

void BufferedResponseWriter::append(Piece piece, bool stable) {
  const std::string_view bytes = piece.bytes;
  if (status_ == 0) status_ = 200;
  if (!bodyAllowed(status_) || bytes.empty()) return;
  bodyBytes_ += bytes.size();
  if (bodyBytes_ > kBufferSize) frozen_ = true;
  if (head_) {
    if (headSample_.size() < kSniffLength)
      headSample_.append(bytes.substr(0, kSniffLength - headSample_.size()));
    return;
  }
  if (stable) {
    parts_.push_back(Part{.stable = piece});
  } else if (!parts_.empty() && parts_.back().copied) {
    parts_.back().size += bytes.size();  // small writes coalesce: the last copy ends copies_
    copies_.append(bytes);
  } else {
    parts_.push_back(Part{.stable = {}, .copied = true, .offset = copies_.size(), .size = bytes.size()});
    copies_.append(bytes);
  }
}

Piece BufferedResponseWriter::view(const Part& part) const {
  return part.copied ? Piece(std::string_view(copies_).substr(part.offset, part.size)) : part.stable;
}

namespace {

// The type of `sample`, sniffed again only when it differs from the last one on this thread: a
// server mostly sends the same few bodies, and comparing is cheaper than sniffing.
std::string_view rememberedType(std::string_view sample) {
  thread_local std::array<char, kSniffLength> last;
  thread_local std::size_t lastSize = 0;
  thread_local std::string_view lastType;
  if (lastType.empty() || sample != std::string_view(last.data(), lastSize)) {
    lastType = detectContentType(sample);
    lastSize = sample.copy(last.data(), last.size());
  }
  return lastType;
}

}  // namespace

std::string_view BufferedResponseWriter::sniffedType() const {
  if (!head_ && !parts_.empty()) {
    // Usually the first part holds the whole sample, which then needs no copy.
    const std::string_view first = view(parts_.front()).bytes;
    if (first.size() >= kSniffLength || parts_.size() == 1)
      return rememberedType(first.substr(0, kSniffLength));
  }
  return rememberedType(sniffSample());
}

std::string_view BufferedResponseWriter::sniffSample() const {
  if (head_) return headSample_;
  sample_.clear();
  for (const Part& part : parts_) {
    if (sample_.size() >= kSniffLength) break;
    sample_.append(view(part).bytes.substr(0, kSniffLength - sample_.size()));
  }
  return sample_;
}

BufferedResponseWriter::Framing BufferedResponseWriter::chooseFraming() const {
  const int status = status_ == 0 ? 200 : status_;
  Framing framing;
  if (!bodyAllowed(status)) return framing;
  if (const std::string* value = fields_.find("Content-Length")) framing.declared = parseLength(*value);
  if (head_) return framing;
  if (framing.declared || !frozen_)
    framing.kind = Framing::Kind::Length;
  else
    framing.kind = version_ >= 11 ? Framing::Kind::Chunked : Framing::Kind::Close;
  return framing;
}

const BufferedResponseWriter::Framing& BufferedResponseWriter::framing() const {
  if (!framing_) framing_ = chooseFraming();
  return *framing_;
}

bool BufferedResponseWriter::allowsKeepAlive() const {
  const Framing& framing = this->framing();
  if (hasToken(fields_.get("Connection"), "close")) return false;
  // A body shorter or longer than its declared length would leave the client lost in the stream.
  if (framing.declared && framing.kind == Framing::Kind::Length && *framing.declared != bodyBytes_)
    return false;
  // An HTTP/1.0 client can only keep a connection whose response length it knows.
  return framing.kind != Framing::Kind::Close;
}

void BufferedResponseWriter::finish(bool keepAlive, std::string_view date) {
  const Framing framing = this->framing();
  if (status_ == 0) status_ = 200;
  settleFields(framing, keepAlive, date);
  writeHeadBlock();
  assembleWire(framing);
  closeAfter_ = !keepAlive;
}

// The handler's fields, less those whose say is ours, followed by the fields the server adds, in
// this order; each added one replaces any value the handler stored under its name.
void BufferedResponseWriter::settleFields(const Framing& framing, bool keepAlive, std::string_view date) {
  Fields& h = fields_;
  unsigned stored = ownFields(h);
  const auto erase = [&](OwnField field, std::string_view name) {
    if (!(stored & field)) return;
    h.erase(name);
    stored &= ~field;
  };
  erase(kTransferEncoding, "Transfer-Encoding");  // the framing is ours to choose
  if (status_ == 304) {
    erase(kContentType, "Content-Type");
    erase(kContentLength, "Content-Length");
  }
  if (bodyAllowed(status_) && !framing.declared) erase(kContentLength, "Content-Length");  // unusable

  addedCount_ = 0;
  const auto add = [&](OwnField field, std::string_view name, std::string_view value) {
    erase(field, name);
    added_[addedCount_++] = AddedField{name, value};
  };
  if (bodyAllowed(status_) && bodyBytes_ > 0 && !(stored & kContentType))
    add(kContentType, "Content-Type", sniffedType());
  if (!(stored & kDate)) add(kDate, "Date", date);
  // A HEAD answer tells the length only when the whole body was still buffered.
  const bool lengthOfHead = head_ && framing.kind == Framing::Kind::None && bodyAllowed(status_) &&
                            !framing.declared && !frozen_ && bodyBytes_ > 0;
  if ((framing.kind == Framing::Kind::Length && !framing.declared) || lengthOfHead) {
    const char* end = std::to_chars(lengthText_, lengthText_ + sizeof lengthText_, bodyBytes_).ptr;
    add(kContentLength, "Content-Length",
        std::string_view(lengthText_, static_cast<std::size_t>(end - lengthText_)));
  }
  if (framing.kind == Framing::Kind::Chunked) add(kTransferEncoding, "Transfer-Encoding", "chunked");
  if (version_ < 11) {
    if (keepAlive) add(kConnection, "Connection", "keep-alive");
  } else if (!keepAlive && !((stored & kConnection) && hasToken(h.get("Connection"), "close"))) {
    add(kConnection, "Connection", "close");
  }
}

// Written in place once its size is known: one pass, no growth.
void BufferedResponseWriter::writeHeadBlock() {
  const std::string_view version = version_ >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  char digits[12];
  const std::string_view status(
      digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, status_).ptr - digits));
  const std::string_view reason = statusText(status_);
  std::size_t size = version.size() + status.size() + 1 + reason.size() + 2 + 2;
  for (const Field& f : fields_.items()) size += fieldLineSize(f.name, f.value);
  for (std::size_t i = 0; i < addedCount_; ++i) size += fieldLineSize(added_[i].name, added_[i].value);

  headBlock_.resize(size);
  char* out = headBlock_.data();
  out = put(put(put(put(put(out, version), status), " "), reason), "\r\n");
  for (const Field& f : fields_.items()) out = putField(out, f.name, f.value, /*mayBreak=*/true);
  for (std::size_t i = 0; i < addedCount_; ++i)
    out = putField(out, added_[i].name, added_[i].value, /*mayBreak=*/false);
  put(out, "\r\n");
}

// The head block, then the body pieces by reference, cut to a declared length and wrapped in one
// chunk when chunked.
void BufferedResponseWriter::assembleWire(const Framing& framing) {
  wire_.clear();
  wire_.push_back(headBlock_);
  tail_ = {};
  turn_ = Turn::Wire;
  if (framing.kind == Framing::Kind::None) {
    source_.reset();
    return;
  }
  const bool chunked = framing.kind == Framing::Kind::Chunked;
  if (chunked && bodyBytes_ > 0) {
    char* end = std::to_chars(chunkHead_, chunkHead_ + sizeof chunkHead_ - 2, bodyBytes_, 16).ptr;
    *end++ = '\r';
    *end++ = '\n';
    wire_.push_back(std::string_view(chunkHead_, static_cast<std::size_t>(end - chunkHead_)));
  }
  uint64_t budget = framing.declared ? *framing.declared : bodyBytes_;
  for (const Part& part : parts_) {
    const Piece piece = view(part).prefix(static_cast<size_t>(std::min<uint64_t>(budget, SIZE_MAX)));
    budget -= piece.bytes.size();
    if (!piece.bytes.empty()) wire_.push_back(piece);
  }
  sourceLeft_ = std::min(sourceLeft_, budget);
  if (chunked) {
    const std::string_view end = bodyBytes_ > 0 ? "\r\n0\r\n\r\n" : "0\r\n\r\n";
    if (source_)
      tail_ = end;
    else
      wire_.push_back(end);
  }
}

std::span<const Piece> BufferedResponseWriter::nextPieces(size_t budget) {
  switch (turn_) {
    case Turn::Wire:
      turn_ = source_ ? Turn::Source : Turn::Done;
      return wire_;
    case Turn::Source:
      sourcePieces_.clear();
      if (sourceLeft_ > 0) source_->next(sourcePieces_, budget);
      // Only as many bytes as the head announced.
      for (Piece& piece : sourcePieces_) {
        piece = piece.prefix(static_cast<size_t>(std::min<uint64_t>(sourceLeft_, piece.bytes.size())));
        sourceLeft_ -= piece.bytes.size();
      }
      std::erase_if(sourcePieces_, [](const Piece& piece) { return piece.bytes.empty(); });
      if (!sourcePieces_.empty()) return sourcePieces_;
      source_.reset();
      turn_ = Turn::Tail;
      [[fallthrough]];
    case Turn::Tail:
      turn_ = Turn::Done;
      if (tail_.bytes.empty()) return {};
      return std::span<const Piece>(&tail_, 1);
    case Turn::Done:
      return {};
  }
  return {};
}

void BufferedResponseWriter::reportSent(const std::error_code& error) {
  for (SentHandler& sent : waiting_) sent(error);
  waiting_.clear();
}

}  // namespace http
