/*
 * Feeds canned HTTP responses to HttpPayload and compares the body bytes it hands to a callback
 * with the expected payload. Decode is the common path: it cuts the response into pieces, collects
 * what the callback gets, and reads the head length and status after the last piece. The table
 * runs each response whole and in pieces of one and three bytes, so the result must not depend on
 * where the input is split.
 */
#include "warc/http_payload.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Decoded {
  std::string payload;
  std::optional<uint64_t> head_length;
  int status = 0;
};

// The response fed in pieces of `piece` bytes (0: all at once).
Decoded Decode(std::string_view response, size_t piece, bool head_request = false) {
  Decoded decoded;
  HttpPayload payload(head_request, [&](std::span<const uint8_t> bytes) {
    decoded.payload.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  const auto* data = reinterpret_cast<const uint8_t*>(response.data());
  // A step longer than the response makes the loop below run once, with min cutting the piece to
  // the true size; an empty response is never fed.
  if (piece == 0) piece = response.size() + 1;
  for (size_t at = 0; at < response.size(); at += piece) {
    payload.Feed({data + at, std::min(piece, response.size() - at)});
  }
  decoded.head_length = payload.head_length();
  decoded.status = payload.status();
  return decoded;
}

TEST(HttpPayload, IsTheBodyWithTheTransferCodingRemoved) {
  // In the first case "A " is hex for 10, the length of ", chunked!", and the space after it is
  // ignored; the trailer and NEXT lie past the zero chunk and are left out. Where framing breaks,
  // as in "abcX", the three bytes already decoded still count.
  static const struct {
    const char* name;
    std::string response;
    std::string payload;
    bool head_request = false;
  } cases[] = {
      {"chunked, extensions and trailer left out",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=value\r\nHello\r\nA \r\n, chunked!\r\n0\r\nX-Trailer: yes\r\n\r\nNEXT",
       "Hello, chunked!"},
      {"chunked with bare line feeds and upper-case hex",
       "HTTP/1.1 200 OK\ntransfer-encoding: gzip, CHUNKED\n\nB\nhello world\n0\n\n",
       "hello world"},
      {"chunked framing broken: what came before it",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n2\r\nde\r\n0\r\n\r\n",
       "abc"},
      {"chunk size not hex",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", ""},
      {"chunk size past 15 hex digits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\nabc", ""},
      {"Content-Length bounds the body",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbodyHTTP/1.1 200 OK\r\n", "body"},
      {"Content-Length repeated with one value", 
       "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabcdef", "abc"},
      {"Content-Length values that disagree: to the end",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcdef", "abcdef"},
      {"a transfer coding wins over Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       "abc"},
      {"a last coding other than chunked: to the end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc", "3\r\nabc"},
      {"no length: to the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it",
       "all of it"},
      {"a cut body: what arrived", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
       "partial"},
      {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", ""},
      {"204", "HTTP/1.1 204 No Content\r\n\r\nhello", ""},
      {"1xx", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nhello", ""},
      {"response to HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "", true},
      {"no status line", "garbage\r\n\r\nhello", ""},
      {"a head that never ends", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nhello", ""},
  };
  for (const auto& c : cases) {
    // Pieces of one byte split each CRLF across two calls, so the decoder has to carry its state
    // from one to the next.
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{3}}) {
      EXPECT_EQ(Decode(c.response, piece, c.head_request).payload, c.payload)
          << c.name << ", in pieces of " << piece;
    }
  }
}

TEST(HttpPayload, SaysWhereTheHeadEndsAndTheStatus) {
  const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n";
  const Decoded decoded = Decode(head + "abc", 1);
  // The length counts the blank line too, so the body starts at that offset.
  EXPECT_EQ(decoded.head_length, head.size());
  EXPECT_EQ(decoded.status, 404);
  // The head here lacks its blank line, so there is no length to give.
  EXPECT_FALSE(Decode("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", 0).head_length);
}

TEST(HttpPayload, AHugeHeadLineIsOneLine) {
  // A 20 MB header line ahead of the length, holding what would read as a field at every 4 KiB
  // were it taken apart: one line of the head, however much of it is kept.
  std::string line = "X-Long: " + std::string(4096 - 8, 'x');
  while (line.size() < 20'000'000) line += "Content-Length: 9" + std::string(4096 - 17, 'x');
  const std::string head = "HTTP/1.1 200 OK\r\n" + line + "\r\nContent-Length: 2\r\n\r\n";
  // Each 4096-byte block of the long line after the first starts with a false length of 9; the
  // real one is 2. Getting "ok" and not "okNOT" shows the false ones were passed over.
  const Decoded decoded = Decode(head + "okNOT", 65536);
  EXPECT_EQ(decoded.payload, "ok");
  EXPECT_EQ(decoded.head_length, head.size());
}

}  // namespace
