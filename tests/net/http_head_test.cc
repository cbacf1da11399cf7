/*
 * Feeds written-out response heads to ReadResponseHead through a stream that delivers them in
 * pieces, then checks the parsed fields, the body framing that FramingOf derives from them and
 * where the stream was left. The tables fix the edge rules: which header wins, which values count
 * as absent, and what an incomplete head may still report.
 */
#include <string>

#include <gtest/gtest.h>

#include "net/http_head.h"
#include "net/piece_stream.h"

namespace {

using Kind = BodyFraming::Kind;

TEST(ResponseHead, ReadsWhatFramesTheBody) {
  static const struct {
    const char* name;
    std::string head;
    bool complete;
    // The three characters after the first space. A line without a space gives its own first
    // three, so "HTTP/1.1" alone yields "HTT".
    const char16_t* status;
    // True for 200 but not for 204, and it can be true for a head that was cut short, so it says
    // nothing about completeness.
    bool ok;
    // Follows the literal start "Transfer-Encoding: chunked" of a line, not the framing: it is
    // false for "gzip,  CHUNKED", which is chunked, and true for "chunked, gzip", which is not.
    bool chunked_line;
    // A status without a body comes first, then the last Transfer-Encoding field, then
    // Content-Length. A 304 marked chunked is therefore kLength with 0, and lengths 5, 6, 5 count
    // as none although the last agrees with the first.
    Kind kind;
    // At most 18 digits are accepted, which always fit in an int64_t; longer values are refused by
    // their digit count, even 1000000000000000000, which would fit. Rows of another kind hold 0
    // here, and it is not compared.
    int64_t length;
  } cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 42\r\n\r\n", true, u"200", true, false, Kind::kLength, 42},
      {"any case, blanks", "HTTP/1.1 404 No\r\ncOnTeNt-LeNgTh:\t 7 \r\n\r\n", true, u"404", false, false, Kind::kLength, 7},
      {"zero", "HTTP/1.1 404 x\ncontent-length: 0\n\n", true, u"404", false, false, Kind::kLength, 0},
      {"18 digits", "HTTP/1.1 404 x\nContent-Length: 999999999999999999\n\n", true, u"404", false, false, Kind::kLength, 999999999999999999},
      {"19 digits count as none", "HTTP/1.1 404 x\nContent-Length: 1000000000000000000\n\n", true, u"404", false, false, Kind::kToClose, 0},
      {"not digits", "HTTP/1.1 404 x\nContent-Length: 4x\n\n", true, u"404", false, false, Kind::kToClose, 0},
      {"signed", "HTTP/1.1 404 x\nContent-Length: +4\n\n", true, u"404", false, false, Kind::kToClose, 0},
      {"empty", "HTTP/1.1 404 x\nContent-Length:\n\n", true, u"404", false, false, Kind::kToClose, 0},
      {"agreeing twice", "HTTP/1.1 404 x\nContent-Length: 5\nContent-Length: 5\n\n", true, u"404", false, false, Kind::kLength, 5},
      {"disagreeing", "HTTP/1.1 404 x\nContent-Length: 5\nContent-Length: 6\nContent-Length: 5\n\n", true, u"404", false, false, Kind::kToClose, 0},
      {"chunked wins over a length", "HTTP/1.1 404 x\nContent-Length: 5\nTransfer-Encoding: chunked\n\n", true, u"404", false, true, Kind::kChunked, 0},
      {"chunked as the last coding", "HTTP/1.1 500 x\nTransfer-Encoding: gzip,  CHUNKED \n\n", true, u"500", false, false, Kind::kChunked, 0},
      {"chunked not last", "HTTP/1.1 500 x\nTransfer-Encoding: chunked, gzip\n\n", true, u"500", false, true, Kind::kToClose, 0},
      {"the last field decides", "HTTP/1.1 500 x\nTransfer-Encoding: chunked\nTransfer-Encoding: gzip\n\n", true, u"500", false, true, Kind::kToClose, 0},
      {"no space after the colon", "HTTP/1.1 200 OK\r\nTransfer-Encoding:chunked\r\n\r\n", true, u"200", true, false, Kind::kChunked, 0},
      {"204 has no body", "HTTP/1.1 204 No Content\nContent-Length: 9\n\n", true, u"204", false, false, Kind::kLength, 0},
      {"304 has no body", "HTTP/1.1 304 Not Modified\nTransfer-Encoding: chunked\n\n", true, u"304", false, true, Kind::kLength, 0},
      {"no framing", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\n", true, u"200", true, false, Kind::kToClose, 0},
      {"the last status line decides ok", "HTTP/1.1 200 OK\nHTTP/1.1 301 x\n\n", true, u"200", false, false, Kind::kToClose, 0},
      {"a status line without a space", "HTTP/1.1\n\n", true, u"HTT", false, false, Kind::kToClose, 0},
      {"empty lines before the status line", "\r\n\n\r\n\nHTTP/1.1 200 OK\nContent-Length: 3\n\n", true, u"200", true, false, Kind::kLength, 3},
      {"too many empty lines", "\n\n\n\n\nHTTP/1.1 200 OK\n\n", false, u"", false, false, Kind::kToClose, 0},
      {"only empty lines", "\r\n\r\n", false, u"", false, false, Kind::kToClose, 0},
      {"cut inside the head", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false, u"200", true, false, Kind::kToClose, 0},
      {"nothing", "", false, u"", false, false, Kind::kToClose, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The added "rest" stands for what follows the head. Where the head is incomplete it becomes a
    // last line without an end, which must not be taken for a status line: the row "nothing"
    // expects an empty status, not "res".
    PieceStream stream = PieceStream::Split(c.head + "rest", 3);
    const ResponseHead head = ReadResponseHead(stream);
    EXPECT_EQ(head.complete, c.complete);
    EXPECT_EQ(head.status, Text(c.status));
    EXPECT_EQ(head.ok, c.ok);
    EXPECT_EQ(head.chunked_line, c.chunked_line);
    // Framing is asked for incomplete heads as well: the one cut after "Content-Length: 3" must
    // give kToClose, not a length of 3.
    const BodyFraming framing = FramingOf(head);
    EXPECT_EQ(framing.kind, c.kind);
    if (c.kind == Kind::kLength) {
      EXPECT_EQ(framing.length, c.length);
    }
    // A complete head is read through its empty line and not a byte further.
    if (c.complete) {
      // A byte read too many would be missing from the body or from the next response on the
      // connection. Four empty lines before the status line are still skipped; a fifth makes the
      // head incomplete.
      EXPECT_EQ(stream.Rest(), "rest");
    }
  }
}

// Whether the host keeps the connection after the response, and for how many
// more requests it says it will.
TEST(ResponseHead, TellsWhetherTheHostKeepsTheConnection) {
  static const struct {
    const char* name;
    std::string head;
    // Needs a complete HTTP/1.1 head without the whole option "close"; "closer" does not count,
    // and "HTTP/1.10" must not pass by its first characters.
    bool persistent;
    // -1 means that no usable number was given, which differs from 0, no further requests. It does
    // not alter persistent(): with max=0 that is still true, so a caller has to look at both.
    int64_t keep_alive_max;
  } cases[] = {
      {"HTTP/1.1 keeps it", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, -1},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false, -1},
      {"close among options, any case", "HTTP/1.1 200 OK\nconnection: Upgrade ,  CLOSE\n\n", false, -1},
      {"keep-alive is no close", "HTTP/1.1 200 OK\nConnection: keep-alive\nKeep-Alive: timeout=5, max=100\n\n", true, 100},
      {"max first, any case", "HTTP/1.1 200 OK\nKEEP-ALIVE: Max=7,timeout=5\n\n", true, 7},
      {"max=0", "HTTP/1.1 200 OK\nKeep-Alive: timeout=5, max=0\n\n", true, 0},
      {"max not a number", "HTTP/1.1 200 OK\nKeep-Alive: max=x\n\n", true, -1},
      {"closer is not close", "HTTP/1.1 200 OK\nConnection: closer\n\n", true, -1},
      {"HTTP/1.0 does not keep it", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, -1},
      {"HTTP/1.10 is no HTTP/1.1", "HTTP/1.10 200 OK\r\n\r\n", false, -1},
      {"an incomplete head", "HTTP/1.1 200 OK\r\n", false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is added after the head here, so the incomplete case ends right after its status
    // line.
    PieceStream stream = PieceStream::Split(c.head, 3);
    const ResponseHead head = ReadResponseHead(stream);
    EXPECT_EQ(head.persistent(), c.persistent);
    EXPECT_EQ(head.keep_alive_max, c.keep_alive_max);
  }
}

// A head line of any length is read whole, but only its start is kept.
TEST(ResponseHead, LongLinesAreReadPastAndTheirStartStillCounts) {
  // 1 << 20 is 1,048,576 characters, used in the status line, an unknown field and both framing
  // fields.
  const std::string flood(1 << 20, 'x');
  PieceStream stream = PieceStream::Split(
      "HTTP/1.1 404 " + flood + "\nX-Flood: " + flood + "\nContent-Length: 2" + flood +
          "\nTransfer-Encoding: chunked" + flood + "\n\nrest",
      65536);
  const ResponseHead head = ReadResponseHead(stream);
  EXPECT_TRUE(head.complete);
  EXPECT_EQ(head.status, u"404");
  // The start of the line is enough for this flag, even though the coding's name runs on into the
  // flood.
  EXPECT_TRUE(head.chunked_line);
  // Keeping only the start must not change a value's meaning: "2xxx..." is not the length 2, and
  // "chunkedxxx..." is not the coding chunked, so neither field frames the body.
  EXPECT_EQ(FramingOf(head).kind, Kind::kToClose);
  // The dropped parts of the lines were still consumed, so the stream stands at the first byte
  // after the empty line.
  EXPECT_EQ(stream.Rest(), "rest");
}

}  // namespace
