/*
 * Confines reads to one response's body, so that what follows on the connection stays in the
 * underlying stream. Fill shows bytes and Consume takes them, moving the stream and the place in
 * the framing together. For chunked bodies Follow and EndLine run a state machine: size line, data
 * and data end repeat until a zero size leads to the trailer.
 */
#include "net/response_body.h"

#include <algorithm>

namespace {

// A chunk this large is taken for a broken size line.
constexpr int64_t kChunkSizeLimit = int64_t{1} << 31;

int HexDigit(uint8_t b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

}  // namespace

ResponseBody::ResponseBody(ByteStream& from, BodyFraming framing, bool decode_chunks)
    : from_(from), framing_(framing), decode_chunks_(decode_chunks), remaining_(framing.length) {
  // An empty body is done at once; asking the stream instead could wait on an open connection that
  // has nothing to send.
  if (framing_.kind == BodyFraming::kLength && remaining_ <= 0) done_ = true;
}

std::span<const uint8_t> ResponseBody::Fill() {
  for (;;) {
    shown_ = {};
    if (done_ || ended_) return {};
    std::span<const uint8_t> ready = from_.Fill();
    if (ready.empty()) {
      ended_ = true;
      return {};
    }
    switch (framing_.kind) {
      case BodyFraming::kToClose:
        shown_ = ready;
        return shown_;
      case BodyFraming::kLength:
        // With 10 bytes remaining and 64 ready, only 10 are shown; the other 54 belong to whatever
        // comes next.
        shown_ = ready.first(static_cast<size_t>(std::min<int64_t>(remaining_, ready.size())));
        return shown_;
      case BodyFraming::kChunked:
        break;
    }
    // remaining_ is above 0 in kData, since EndLine enters it only for a non-zero size and Follow
    // leaves it at 0. The span is therefore never empty, which Drain would take for the end.
    if (state_ == State::kData) {
      shown_ = ready.first(static_cast<size_t>(std::min<int64_t>(remaining_, ready.size())));
      return shown_;
    }
    // A framing line: handed out up to and including its LF, or taken here.
    const auto lf = std::find(ready.begin(), ready.end(), uint8_t{'\n'});
    // "1a\r\n" counts 4 bytes, LF included. Without an LF all ready bytes are taken, and the state
    // kept in the members carries the partial line into the next Fill.
    const size_t line_bytes = static_cast<size_t>(lf - ready.begin()) + (lf != ready.end());
    if (!decode_chunks_) {
      shown_ = ready.first(line_bytes);
      return shown_;
    }
    Follow(ready.data(), line_bytes);
    from_.Consume(line_bytes);
  }
}

void ResponseBody::Consume(size_t count) {
  count = std::min(count, shown_.size());
  if (count == 0) return;
  if (framing_.kind == BodyFraming::kLength) {
    remaining_ -= static_cast<int64_t>(count);
    if (remaining_ == 0) done_ = true;
  } else if (framing_.kind == BodyFraming::kChunked) {
    // Follow reads through shown_, so it must run before the stream gives those bytes up.
    Follow(shown_.data(), count);
  }
  from_.Consume(count);
  shown_ = shown_.subspan(count);
}

void ResponseBody::Follow(const uint8_t* bytes, size_t count) {
  const uint8_t* end = bytes + count;
  while (bytes != end && !done_ && !ended_) {
    if (state_ == State::kData) {
      const int64_t n = std::min<int64_t>(remaining_, end - bytes);
      remaining_ -= n;
      bytes += n;
      if (remaining_ == 0) state_ = State::kDataEnd;
      continue;
    }
    const uint8_t b = *bytes++;
    if (b == '\n') {
      EndLine();
      continue;
    }
    if (b != '\r') line_blank_ = false;
    if (state_ != State::kSizeLine || !size_digits_) continue;
    const int digit = HexDigit(b);
    // For "1a;ext" the size reaches 26 and the ";" ends the digits, so the "e" after it is not
    // counted. The limit is checked at each digit, which keeps size_ far from overflowing.
    if (digit < 0) {
      size_digits_ = false;
    } else if ((size_ = size_ * 16 + digit) >= kChunkSizeLimit) {
      ended_ = true;  // no real chunk is this large: the framing is broken
    }
  }
}

void ResponseBody::EndLine() {
  switch (state_) {
    case State::kSizeLine:
      // A line without hex digits reads as size 0, the last chunk.
      remaining_ = size_;
      state_ = size_ == 0 ? State::kTrailer : State::kData;
      size_ = 0;
      size_digits_ = true;
      break;
    case State::kDataEnd:
      state_ = State::kSizeLine;
      break;
    case State::kTrailer:
      // After "0\r\n" a bare "\r\n" finishes the body; a line with other text is a trailer field
      // and is passed over.
      if (line_blank_) done_ = true;
      break;
    case State::kData:
      break;
  }
  // Reset only after the switch, because the trailer case reads it for the line just ended.
  line_blank_ = true;
}

void ResponseBody::Drain() {
  for (std::span<const uint8_t> ready = Fill(); !ready.empty(); ready = Fill()) {
    Consume(ready.size());
  }
}
