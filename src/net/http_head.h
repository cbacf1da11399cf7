#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/text.h"
#include "net/byte_stream.h"

// The lines of a GET request for target on HTTP/1.1, as the program sends
// every one: the request line, Host, User-Agent, Accept and the empty line.
std::array<Text, 5> GetRequestLines(const Text& target, const Text& host);

// The three characters after the first space of an "HTTP/" line; else empty.
Text StatusCode(const Text& line);

// What one response head says, gathered a line at a time: a head costs the
// same memory however many lines it has. Field names match in any letter case.
struct ResponseHead {
  bool complete = false;      // the empty line that ends the head arrived
  bool http_status = false;   // the first line began with "HTTP/"
  Text status;                // the status code of the first line ("HTTP/" lines only)
  bool ok = false;            // the last "HTTP/" line had the status "200"
  bool chunked_line = false;  // a line began "transfer-encoding: chunked", in any case
  bool chunked = false;       // the last Transfer-Encoding field ends with the chunked coding
  // Content-Length: none seen, one readable value (fields that agree), or
  // unreadable (not plain decimal digits, more than 18 of them, or fields that
  // disagree), which counts as none.
  enum class Length { kNone, kValue, kUnreadable } length_state = Length::kNone;
  int64_t length = 0;
  bool http11 = false;            // the first line began "HTTP/1.1 "
  bool connection_close = false;  // a Connection field listed "close", in any case
  // The "max=N" of a Keep-Alive field: how many more requests the host will
  // answer on this connection; -1 when none was given.
  int64_t keep_alive_max = -1;
  // The validators of the ETag and Last-Modified fields as sent, blanks
  // around them trimmed (the last field of each name counts); none when the
  // head has none. Kept to the head's line limit, like every line.
  std::optional<Text> etag;
  std::optional<Text> last_modified;
  Text retry_after;  // the last Retry-After field's value, blanks trimmed; empty when none

  // Takes the head's first line, then each further line through the empty one.
  void AddFirst(const Text& line);
  void Add(const Text& line);
  bool has_length() const { return length_state == Length::kValue; }
  // A complete HTTP/1.1 head that does not end the connection: the host keeps
  // it open after this response's body.
  bool persistent() const { return complete && http11 && !connection_close; }
  // A complete head whose status says "not now" (429 or 503).
  bool refusal() const;
};

// Reads one head from the stream through its empty line. Up to four empty
// lines before the status line are passed over; a fifth, or the stream's end
// before the head's empty line, leaves the head incomplete. Lines are read
// whole but only their first characters are kept.
ResponseHead ReadResponseHead(ByteStream& stream);

// How the body after a head ends.
struct BodyFraming {
  enum Kind { kLength, kChunked, kToClose } kind = kToClose;
  int64_t length = 0;  // for kLength
};
// No body for a 204 or 304 status; otherwise the chunked coding wins over a
// readable Content-Length; without either (or after an incomplete head) the
// body runs to the connection's close.
BodyFraming FramingOf(const ResponseHead& head);
