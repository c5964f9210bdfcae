#pragma once
// The response writer the server hands to handlers: it records the handler's status, header and
// body, then turns them into the bytes for the wire in one go, so that a response leaves as one
// gathered write of the header block and the body bytes by reference.
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "http/handler.hpp"

namespace http {

// `time` as an IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t time);
// The same into `out`, which has room for 29 bytes at least; returns the length written.
std::size_t httpDate(std::time_t time, std::span<char> out);

// The Date field's text for now, made again only when the second changes; one per thread.
std::string_view currentDate();

// What a response answers: a HEAD request (its response has no body) or another, and the
// request's HTTP version (10 or 11).
struct Answering {
  bool head = false;
  unsigned version = 11;
};

class BufferedResponseWriter final : public ResponseWriter {
 public:
  BufferedResponseWriter(bool head, unsigned version) : head_(head), version_(version) {}

  // Ready for the next response, as if made anew, keeping the room the last one took when it is
  // small (kept_room.hpp): a connection answers request after request without allocating.
  void reset(Answering answering);

  Fields& header() override;
  void writeHeader(int status) override;
  void write(std::string_view bytes) override;
  void writeStable(Piece bytes, SentHandler sent = {}) override;
  void writeSource(std::unique_ptr<BodySource> source, uint64_t size) override;

  // Once the handler has returned: whether the response as written lets the connection carry
  // another request (its length is known to the client and it did not ask to close). One part of
  // the connection's decision (shouldReuseConnection in server/connection.cpp).
  bool allowsKeepAlive() const;

  // Completes the response once the handler has returned. `keepAlive` is the connection's decision,
  // which heard allowsKeepAlive: the head says what it decided, and nothing else decides.
  void finish(bool keepAlive, std::string_view date);

  // After finish: the header block followed by the body pieces, in order (all of the response
  // unless its body ends with a source).
  std::span<const Piece> wire() const { return wire_; }
  // After finish: the response for the wire in turns, all of it and once: first the wire above,
  // then up to about `budget` bytes at a time of a body made while sending. Empty when all has
  // been handed out; valid until the next call.
  std::span<const Piece> nextPieces(size_t budget);
  bool closeAfter() const { return closeAfter_; }
  // After finish: whether some of the body is made while sending, after the wire above.
  bool endsWithSource() const { return source_ != nullptr; }

  // Tells the writers of bytes that were still unsent when the handler returned how sending
  // them ended.
  void reportSent(const std::error_code& error);

 private:
  // A stable piece, or `size` bytes of copies_ from `offset` on.
  struct Part {
    Piece stable;
    bool copied = false;
    size_t offset = 0, size = 0;
  };

  // How the body is delimited on the wire, and the length the handler declared, if usable.
  struct Framing {
    enum class Kind { None, Length, Chunked, Close } kind = Kind::None;
    std::optional<size_t> declared;
  };
  struct AddedField {
    std::string_view name, value;
  };

  const Framing& framing() const;
  Framing chooseFraming() const;
  void settleFields(const Framing& framing, bool keepAlive, std::string_view date);
  void writeHeadBlock();
  void assembleWire(const Framing& framing);
  void append(Piece bytes, bool stable);
  Piece view(const Part& part) const;
  std::string_view sniffSample() const;
  std::string_view sniffedType() const;

  bool head_;
  unsigned version_;
  int status_ = 0;
  bool frozen_ = false;  // headers fixed by a write past the buffer
  Fields fields_;
  Fields ignored_;      // what header() hands out once the headers are fixed
  std::string copies_;  // the copied body bytes; views into it are taken only once writing is over
  std::vector<Part> parts_;
  std::string headSample_;  // for HEAD: the first bytes written, for sniffing
  mutable std::string sample_;
  size_t bodyBytes_ = 0;
  std::vector<SentHandler> waiting_;
  std::unique_ptr<BodySource> source_;
  uint64_t sourceLeft_ = 0;                 // bytes of the source still to send
  mutable std::optional<Framing> framing_;  // once the handler has returned

  AddedField added_[5];
  std::size_t addedCount_ = 0;
  char lengthText_[24] = {};
  char chunkHead_[24] = {};
  std::string headBlock_;
  std::vector<Piece> wire_;
  std::vector<Piece> sourcePieces_;
  Piece tail_;  // sent after the source
  enum class Turn { Wire, Source, Tail, Done } turn_ = Turn::Wire;
  bool closeAfter_ = false;
};

}  // namespace http
