/*
 * Runs ResponseBody over an in-memory connection and checks where the body ends, what it delivers,
 * and what it leaves for the next reader of the same connection. PieceStream plays the connection
 * and cuts the bytes into receives of a chosen size; ResponseBody reads through it by reference,
 * so connection.Rest() shows afterwards how far it got. The second test puts the line functions on
 * top, to show that they treat passed-through framing as ordinary text.
 */
#include <string>

#include <gtest/gtest.h>

#include "net/piece_stream.h"
#include "net/response_body.h"

namespace {

using namespace std::string_literals;
using Kind = BodyFraming::Kind;

// Every case is read with the bytes split into receives of every size from 1
// to the whole, so framing lines and data cut across receives anywhere.
TEST(ResponseBody, EndsWhereItsFramingEndsAndReadsNothingBeyond) {
  static const struct {
    const char* name;
    BodyFraming framing;
    // With decode off, size lines, chunk line ends and trailer are delivered along with the data;
    // with it on, only the data is. The size is hexadecimal: "1A;ext=1" announces 26 bytes, and
    // the part from the semicolon on does not count.
    bool decode;
    std::string sent;
    std::string body;  // what the body stream delivers
    bool complete;
    std::string rest;  // left unread on the connection; "*" for any
  } cases[] = {
      {"length", {Kind::kLength, 5}, false, "ab\ncdNEXT", "ab\ncd", true, "NEXT"},
      {"length 0", {Kind::kLength, 0}, false, "NEXT", "", true, "NEXT"},
      {"length cut short", {Kind::kLength, 9}, false, "ab\ncd", "ab\ncd", false, ""},
      {"chunked, passed through", {Kind::kChunked, 0}, false,
       "3\r\nab\n\r\n1A;ext=1\r\n" + std::string(26, 'x') + "\r\n0\r\nTrailer: t\r\n\r\nNEXT",
       "3\r\nab\n\r\n1A;ext=1\r\n" + std::string(26, 'x') + "\r\n0\r\nTrailer: t\r\n\r\n", true, "NEXT"},
      {"chunked, decoded", {Kind::kChunked, 0}, true,
       "3\r\nab\n\r\n1A;ext=1\r\n" + std::string(26, 'x') + "\r\n0\r\nTrailer: t\r\n\r\nNEXT",
       "ab\n" + std::string(26, 'x'), true, "NEXT"},
      {"chunked with LF line ends and a CR-only trailer end", {Kind::kChunked, 0}, true,
       "2\nab\n0\n\r\nNEXT", "ab", true, "NEXT"},
      {"chunk data holding a size-like line", {Kind::kChunked, 0}, true,
       "5\r\n0\r\n\r\n\r\n0\r\n\r\nNEXT", "0\r\n\r\n", true, "NEXT"},
      {"chunked, last chunk missing", {Kind::kChunked, 0}, false, "3\r\nabc\r\n", "3\r\nabc\r\n",
       false, ""},
      {"chunked, cut inside the trailer", {Kind::kChunked, 0}, true, "3\r\nabc\r\n0\r\nT: 1\r\n",
       "abc", false, ""},
      {"chunk size of 2^31 is broken framing", {Kind::kChunked, 0}, true,
       "80000000\r\nabc", "", false, "*"},
      {"to the close", {Kind::kToClose, 0}, false, "ab\n\0cd"s, "ab\n\0cd"s, true, ""},
  };
  for (const auto& c : cases) {
    // The lower bound of 1 keeps the loop running once even for an empty input.
    for (size_t size = 1; size <= std::max<size_t>(c.sent.size(), 1); ++size) {
      SCOPED_TRACE(std::string(c.name) + ", receives of " + std::to_string(size));
      PieceStream connection = PieceStream::Split(c.sent, size);
      ResponseBody body(connection, c.framing, c.decode);
      EXPECT_EQ(ReadAll(body), c.body);
      EXPECT_TRUE(body.Eof());
      // Checked after ReadAll, since a body cut short also reaches Eof; only complete() tells the
      // two apart.
      EXPECT_EQ(body.complete(), c.complete);
      if (c.rest != "*") {
        EXPECT_EQ(connection.Rest(), c.rest);
      }
    }
  }
}

// Lines read from a passed-through chunked body cross the framing freely.
TEST(ResponseBody, LinesAndCopiesSeeTheBytesAsSent) {
  const std::string sent = "4\r\n; a\n\r\n3\r\nbc\n\r\n0\r\n\r\nNEXT";
  PieceStream connection = PieceStream::Split(sent, 2);
  ResponseBody body(connection, {Kind::kChunked, 0}, false);
  bool terminated = false;
  EXPECT_EQ(ReadLine(body, &terminated), u"4");
  EXPECT_TRUE(terminated);
  ByteSink file;
  CopyLines(body, file);
  // The bytes from "; a\n" on come out as lines ended by CR LF. The last CR LF is not in the
  // input: after the final empty line the body ends, and the empty unended remainder is written as
  // a line too.
  EXPECT_EQ(file.bytes(), "; a\r\n\r\n3\r\nbc\r\n\r\n0\r\n\r\n\r\n");
  EXPECT_TRUE(body.complete());
  EXPECT_EQ(connection.Rest(), "NEXT");
}

}  // namespace
