/*
 * Splits an HTTP response into head and payload with a state machine that can stop and resume at
 * any byte. Feed drives it: head and chunk-size lines are gathered in line_, while body bytes go
 * to the sink straight from the input. HeadLine collects what the fields say, and EndHead then
 * picks the stage that fits the body. A chunked body cycles through size line, data and line end
 * until a zero size or broken framing leads to kDone, where further input is ignored.
 */
#include "warc/http_payload.h"

#include <algorithm>
#include <string_view>

namespace {

// The longest part of a head line (or chunk-size line) that is looked at; the fields read here
// are short, and a longer line is only counted.
constexpr size_t kLineBound = 8 * 1024;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Decimal digits only, at most 18 of them; none otherwise.
std::optional<uint64_t> ParseDecimal(std::string_view digits) {
  // Eighteen digits stay below 10^18, which fits in 64 bits, so the loop needs no overflow check.
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

HttpPayload::HttpPayload(bool head_request, Sink payload)
    : head_request_(head_request), payload_(std::move(payload)) {}

bool HttpPayload::TakeLineByte(uint8_t byte) {
  if (byte == '\n') {
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    return true;
  }
  // Past the bound the byte is dropped from line_ but still counted by Feed, so head_length_ stays
  // exact.
  if (line_.size() < kLineBound) line_ += static_cast<char>(byte);
  return false;
}

void HttpPayload::Feed(std::span<const uint8_t> bytes) {
  size_t i = 0;
  while (i < bytes.size() && stage_ != Stage::kDone) {
    switch (stage_) {
      case Stage::kHead:
      case Stage::kChunkSize: {
        const bool ended = TakeLineByte(bytes[i++]);
        // Counted before the line is handled, because EndHead takes consumed_ as the head's length
        // and the last LF belongs to it.
        ++consumed_;
        if (!ended) break;
        if (stage_ == Stage::kHead) HeadLine();
        else ChunkSizeLine();
        line_.clear();
        break;
      }
      case Stage::kLength:
      case Stage::kChunkData: {
        // remaining_ is above zero in both stages, since a zero length or chunk size goes to kDone
        // instead, so the loop moves on. With 10 bytes remaining and 4 given, n is 4 and the stage
        // waits for the next Feed.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size() - i));
        payload_(bytes.subspan(i, n));
        i += n;
        consumed_ += n;
        remaining_ -= n;
        if (remaining_ == 0) stage_ = stage_ == Stage::kLength ? Stage::kDone : Stage::kChunkEnd;
        break;
      }
      case Stage::kToEnd:
        payload_(bytes.subspan(i));
        consumed_ += bytes.size() - i;
        i = bytes.size();
        break;
      case Stage::kChunkEnd: {
        // The line end after a chunk's data: CR LF, or LF alone.
        const uint8_t byte = bytes[i++];
        ++consumed_;
        if (byte == '\n') stage_ = Stage::kChunkSize;
        else if (byte == '\r' && !chunk_end_cr_) chunk_end_cr_ = true;
        else stage_ = Stage::kDone;
        if (stage_ != Stage::kChunkEnd) chunk_end_cr_ = false;
        break;
      }
      case Stage::kDone:
        break;
    }
  }
}

void HttpPayload::HeadLine() {
  const std::string_view line = line_;
  if (first_line_) {
    first_line_ = false;
    // "HTTP/1.1 200 OK": the code is the three digits after the first space.
    const size_t space = line.find(' ');
    // In the example space is 8, the code stands at 9 to 11 and a blank at 12. A longer number
    // such as "2000" fails the test of the character after the code and leaves status_ at 0.
    if (line.starts_with("HTTP/") && space != std::string_view::npos && line.size() >= space + 4) {
      const std::string_view code = line.substr(space + 1, 3);
      if (std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          (line.size() == space + 4 || line[space + 4] == ' ')) {
        status_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      }
    }
    // An empty first line goes on to end the head with status 0, hence without a body.
    if (!line.empty()) return;
  }
  if (line.empty()) {
    EndHead();
    return;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = Trim(line.substr(colon + 1));
  if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
    // The codings of all such fields in order; the last one decides.
    transfer_coded_ = true;
    const size_t comma = value.rfind(',');
    const std::string_view last = Trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
    // "gzip, chunked" turns chunked_ on, and a later field "gzip" turns it off again. An empty
    // last element leaves it as it was.
    if (!last.empty()) chunked_ = EqualsIgnoringCase(last, "chunked");
  } else if (EqualsIgnoringCase(name, "Content-Length")) {
    // Repeated values ("5, 5", or the field twice) must agree.
    std::string_view rest = value;
    while (true) {
      const size_t comma = rest.find(',');
      const auto length = ParseDecimal(Trim(rest.substr(0, comma)));
      // bad_content_length_ is never cleared, so after "5, 6" EndHead treats the length as
      // unknown.
      if (!length || (content_length_ && *content_length_ != *length)) bad_content_length_ = true;
      else content_length_ = length;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

void HttpPayload::EndHead() {
  head_length_ = consumed_;
  const bool no_body = head_request_ || status_ == 0 || (status_ >= 100 && status_ < 200) ||
                       status_ == 204 || status_ == 304;
  if (no_body) {
    stage_ = Stage::kDone;
  } else if (transfer_coded_) {
    // A transfer coding overrides Content-Length. If its last coding is not chunked, the body has
    // no known end.
    stage_ = chunked_ ? Stage::kChunkSize : Stage::kToEnd;
  } else if (content_length_ && !bad_content_length_) {
    remaining_ = *content_length_;
    stage_ = remaining_ == 0 ? Stage::kDone : Stage::kLength;
  } else {
    stage_ = Stage::kToEnd;
  }
}

void HttpPayload::ChunkSizeLine() {
  // Hex digits, then optional blanks and extensions (";name=value").
  uint64_t size = 0;
  size_t digits = 0;
  for (const char c : line_) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0) break;
    // Fifteen hex digits stay below 2^60; a sixteenth makes digits 16, which is refused below.
    // "1a;x=1" gives digits 2, size 26 and rest ";x=1".
    if (++digits > 15) break;
    size = size * 16 + static_cast<uint64_t>(value);
  }
  const std::string_view rest = Trim(std::string_view(line_).substr(std::min(digits, line_.size())));
  if (digits == 0 || digits > 15 || (!rest.empty() && rest.front() != ';')) {
    stage_ = Stage::kDone;
  } else if (size == 0) {
    stage_ = Stage::kDone;  // the last chunk: a trailer may follow, and is not payload
  } else {
    remaining_ = size;
    stage_ = Stage::kChunkData;
  }
}
