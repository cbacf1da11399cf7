#pragma once

#include <cstdint>
#include <span>

#include "net/byte_stream.h"
#include "net/http_head.h"

// The body of one response, read from a connection's stream and ending where
// its framing ends: after Content-Length bytes, after the last chunk's trailer
// and the empty line that follows it, or at the connection's end. Nothing is
// read beyond that point. With decode_chunks the chunk framing is taken out;
// otherwise every byte passes through as received (size lines and all), and
// the framing is only followed to find the end. Holds no bytes of its own.
class ResponseBody : public ByteStream {
 public:
  ResponseBody(ByteStream& from, BodyFraming framing, bool decode_chunks);

  // True once the body has ended, by its framing or with the connection.
  bool Eof() override { return done_ || ended_; }
  // The connection belongs to the caller: nothing is closed.
  void Close() override {}
  size_t Write(const uint8_t*, size_t) override { return 0; }
  std::span<const uint8_t> Fill() override;
  void Consume(size_t count) override;

  // True when the body ended by its framing; for a body that runs to the
  // close, when the connection has ended (whether it ended in order is the
  // connection's to tell).
  bool complete() const { return done_ || (framing_.kind == BodyFraming::kToClose && ended_); }
  // Reads the rest of the body and drops it.
  void Drain();

 private:
  enum class State { kSizeLine, kData, kDataEnd, kTrailer };

  // Follows the framing over bytes that were taken from the stream.
  void Follow(const uint8_t* bytes, size_t count);
  // Ends a chunk-size, data-end or trailer line.
  void EndLine();

  ByteStream& from_;
  BodyFraming framing_;
  bool decode_chunks_;
  bool done_ = false;   // the framing is complete
  bool ended_ = false;  // the stream ended (or the framing broke) first
  int64_t remaining_;   // bytes left: of the body (kLength) or of the chunk's data
  State state_ = State::kSizeLine;
  int64_t size_ = 0;        // the chunk size read so far on a size line
  bool size_digits_ = true; // still reading the size line's hex digits
  bool line_blank_ = true;  // the line so far holds nothing but CR
  std::span<const uint8_t> shown_;  // what the last Fill handed out
};
