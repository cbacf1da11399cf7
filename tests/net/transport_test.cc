/*
 * Exercises the socket layer and the line functions over real loopback connections, with in-memory
 * streams where only the handling of bytes matters. A Link sets up a host with its script, a
 * connected socket and a stream over that socket; the test then reads or writes through the stream
 * and looks at the socket's state. Tests that depend on the host's close wait for it with
 * AwaitHostClose first, as the results of Eof and of sends depend on whether it has arrived.
 */
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/piece_stream.h"
#include "net/socket_stream.h"
#include "support/scripted_host.h"

using namespace std::chrono_literals;

namespace {

constexpr Address kLoopback = 0x7F000001;

// A stream connected to a scripted host that runs `script` on the connection.
struct Link {
  // Serve comes before Connect so that the script is in place when the connection arrives. The
  // connect goes to the port the host reports, which lets a test hold two Links at once.
  explicit Link(ScriptedHost::Handler script) : host(0) {
    host.Serve(std::move(script));
    socket = CreateTcpSocket();
    // EXPECT is used because a fatal gtest assertion returns from its function with no value and
    // cannot stand in a constructor. The && keeps a failed socket creation from being
    // dereferenced.
    EXPECT_TRUE(socket && Connect(*socket, kLoopback, host.port()));
    stream = std::make_unique<SocketStream>(socket, true);
  }
  // Members are destroyed in reverse order, so the stream and this reference to the socket go
  // before the host.
  ScriptedHost host;
  std::shared_ptr<TcpSocket> socket;
  std::unique_ptr<SocketStream> stream;
};

ScriptedHost::Handler SendThenClose(std::string bytes) {
  return [bytes](HostConnection& c) {
    c.Send(bytes);
    c.Fin();
  };
}

// Waits until the host's close has reached the client.
void AwaitHostClose(TcpSocket& socket) {
  // A fatal failure here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(AwaitPeerClose(socket.handle(), 10s)) << "the host's close never came";
}

}  // namespace

TEST(LineTransport, ReadLineDropsCarriageReturnsAndEndsAtLineFeedOrNul) {
  static const struct {
    const char* name;
    std::string sent;
    std::vector<std::u16string> lines;  // read until Eof
  } cases[] = {
      {"CR LF", "abc\r\n", {u"abc"}},
      {"LF", "abc\n", {u"abc"}},
      {"CR inside", "a\rbc\n", {u"abc"}},
      {"lone LF", "\n", {u""}},
      {"CR CR LF", "\r\r\n", {u""}},
      {"NUL ends a line", std::string("ab\0cd\n", 6), {u"ab", u"cd"}},
      {"no line end before close", "abc", {u"abc"}},
      {"Latin-1 byte", "caf\xE9\n", {u"caf\u00E9"}},
      {"empty body", "", {u""}},
  };
  for (const auto& c : cases) {
    Link link(SendThenClose(c.sent));
    // Without this wait, Eof could still be false after the last line because the close is on its
    // way, and the loop would collect one more empty line.
    AwaitHostClose(*link.socket);
    std::vector<std::u16string> lines;
    // Reading comes before the Eof test, so an empty body still yields one empty line. The limit
    // of 10 stops the loop if Eof never turns true.
    do {
      lines.push_back(ReadLine(*link.stream));
    } while (!link.stream->Eof() && lines.size() < 10);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(LineTransport, ReadLineReportsWhetherTheLineEnded) {
  Link link(SendThenClose("one\ntwo"));
  bool ended = false;
  EXPECT_EQ(ReadLine(*link.stream, &ended), u"one");
  EXPECT_TRUE(ended);
  // Text before the close is returned even though no line end followed it; the flag is what
  // distinguishes it from a full line, and an empty line from the end of the stream.
  EXPECT_EQ(ReadLine(*link.stream, &ended), u"two");
  EXPECT_FALSE(ended);
  EXPECT_EQ(ReadLine(*link.stream, &ended), u"");
  EXPECT_FALSE(ended);
  EXPECT_TRUE(link.stream->Eof());
}

TEST(LineTransport, WriteLineSendsLowBytesAndOneLineEnd) {
  Link link([](HostConnection& c) {
    c.ReadRequest();
    c.Fin();
  });
  // Each character is cut to its low byte: U+00E9 is sent as E9, and U+20AC as AC.
  EXPECT_TRUE(WriteLine(*link.stream, u"\u00E9\u20AC"));
  EXPECT_TRUE(WriteLines(*link.stream, {u"GET / HTTP/1.1", u"Host: h"}));
  // The empty line completes the head, so the host sees all these writes as one request.
  EXPECT_TRUE(WriteLine(*link.stream, u""));
  ASSERT_TRUE(link.host.WaitForRequests(1, 5s));
  EXPECT_EQ(link.host.requests().at(0), "\xE9\xAC\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(LineTransport, ReadStringTakesExactBytesAndLeavesTheRest) {
  Link link(SendThenClose(std::string("ab\r\n\0cdef", 9)));
  EXPECT_EQ(ReadString(*link.stream, 0), u"");
  // CR, LF and NUL count as plain bytes here. Six bytes take "ab", CR, LF, NUL and "c", and the
  // following ReadLine starts at "d".
  EXPECT_EQ(ReadString(*link.stream, 6), std::u16string(u"ab\r\n\0c", 6));
  EXPECT_EQ(ReadLine(*link.stream), u"def");
}

TEST(LineTransport, ReadStringOfALyingSizeCostsOnlyWhatArrived) {
  Link link(SendThenClose("abc"));
  Text out;
  // The announced size is 2^40 bytes. The call has to fail after the three that came, without
  // first reserving room for the rest, and those three are not handed over.
  EXPECT_FALSE(TryReadString(*link.stream, int64_t{1} << 40, &out));
  EXPECT_EQ(out, u"");
}

TEST(LineTransportDeathTest, ReadStringCutShortEndsTheProcess) {
  EXPECT_EXIT(
      {
        Link link(SendThenClose("abc"));
        ReadString(*link.stream, 5);
      },
      ::testing::ExitedWithCode(255), "^Error reading from stream$");
}

TEST(LineTransport, EofAndConnectedNeverWaitOnAQuietConnection) {
  // The host stays silent for 20 s, so a call that waited for data could not keep within the 10 s
  // limit below.
  Link link([](HostConnection& c) { c.Pause(20s); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Connected(*link.socket));
  EXPECT_FALSE(link.stream->Eof());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(LineTransport, EofWaitsForEveryByteReceivedBeforeTheClose) {
  Link link(SendThenClose("0123456789"));
  AwaitHostClose(*link.socket);
  EXPECT_FALSE(link.stream->Eof());
  EXPECT_TRUE(Connected(*link.socket));
  EXPECT_EQ(ReadString(*link.stream, 9), u"012345678");
  // One byte is still unread, so the close that has already arrived must not show yet.
  EXPECT_FALSE(link.stream->Eof());
  EXPECT_EQ(ReadString(*link.stream, 1), u"9");
  EXPECT_TRUE(link.stream->Eof());
  EXPECT_FALSE(link.socket->is_open());
  EXPECT_FALSE(Connected(*link.socket));
  // The stream has let go of its socket by now, so the later read and write find none: the read
  // gives an empty line, the write gives false.
  EXPECT_EQ(link.stream->socket(), nullptr);
  EXPECT_EQ(ReadLine(*link.stream), u"");
  EXPECT_FALSE(WriteLine(*link.stream, u"x"));
}

TEST(LineTransport, ClosingTwiceDoesNothingTheSecondTime) {
  Link link(SendThenClose("x"));
  link.stream->Close();
  link.stream->Close();
  Close(*link.socket);
  Close(*link.socket);
  EXPECT_TRUE(link.stream->Eof());
  EXPECT_FALSE(Connected(*link.socket));
}

// The host has closed its socket: the first send is taken and answered with a
// reset, and every send after that fails with EPIPE, which raises SIGPIPE
// unless the send says not to.
TEST(LineTransport, SendingToAClosedPeerFailsQuietlyWithoutSigpipe) {
  // The default SIGPIPE action would end this test process.
  std::signal(SIGPIPE, SIG_DFL);
  Link link([](HostConnection&) {});  // the host closes as soon as it accepts
  AwaitHostClose(*link.socket);
  // Succeeds because a send only hands the bytes to the system; that the peer is gone becomes
  // known later.
  EXPECT_TRUE(WriteLine(*link.stream, u"first"));
  // The host's reset to that send has come back.
  pollfd reset{link.socket->handle(), 0, 0};
  // With no events requested, poll still reports errors and hang-ups. The host's orderly close
  // alone does not count as one, so a result of 1 means the reset has arrived.
  ASSERT_EQ(::poll(&reset, 1, 10'000), 1);
  // Repeated, because the first failing send may report the pending reset and only the later ones
  // the broken pipe.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(WriteLine(*link.stream, Text(4096, u'x'))) << i;
  EXPECT_FALSE(WriteLines(*link.stream, {u"a", u"b"}));
  EXPECT_TRUE(link.stream->Eof());
}

TEST(LineTransport, AResetIsToldApartFromAnOrderlyClose) {
  Link orderly(SendThenClose(""));
  AwaitHostClose(*orderly.socket);
  EXPECT_TRUE(orderly.stream->Eof());
  EXPECT_FALSE(orderly.socket->receive_failed());

  // The reset waits for a request: one that came during the connect would
  // fail the connect itself.
  Link reset([](HostConnection& c) {
    if (c.ReadRequest()) c.Send("partial");
    c.Reset();
  });
  ASSERT_TRUE(WriteLines(*reset.stream, {u"GET / HTTP/1.1", u""}));
  AwaitHostClose(*reset.socket);
  // The result is not checked: the test makes no claim on whether "partial" can still be read
  // after the reset.
  ReadLine(*reset.stream);
  EXPECT_TRUE(reset.stream->Eof());
  EXPECT_TRUE(reset.socket->receive_failed());
}

TEST(LineTransport, AReceiveTimeOutEndsTheConnection) {
  Link link([](HostConnection& c) {
    c.Send("head\n");
    c.Pause(10s);
  });
  SetIoTimeout(*link.socket, 100ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadLine(*link.stream), u"head");
  // Nothing follows "head", so this read waits out the 100 ms. The host is still connected at that
  // point; it is the time-out that makes Eof true.
  EXPECT_EQ(ReadLine(*link.stream), u"");
  EXPECT_TRUE(link.stream->Eof());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Lookups, ResolveTheArchiveHostAndFailQuietly) {
  const Text host = BytesToText(TEST_ARCHIVE_HOST);
  EXPECT_EQ(HostAddress(host), kLoopback);
  EXPECT_EQ(HostAddress(u"no-such-host.invalid"), 0u);
  // A name with a NUL inside must fail as a whole. Cut at the NUL it would be the archive host's
  // name and resolve.
  EXPECT_EQ(HostAddress(host + Text(1, u'\0') + u"x"), 0u);
  EXPECT_EQ(AddressHostName(kLoopback), BytesToText(kLoopbackName));
  EXPECT_EQ(AddressHostName(0), u"");
  auto socket = CreateTcpSocket();
  ASSERT_TRUE(socket);
  EXPECT_FALSE(Connect(*socket, 0, 80));
}

TEST(LineTransport, CopyLinesWritesWhatALineByLineCopyWrites) {
  static const std::string cases[] = {
      "a\r\nb\n",  "no end",           std::string("x\0y\r\rz\n\n", 9),
      "",          "\xE9\xFF\n\xE9", "\ttab\x01\x0b\x0c\r\x0e\n", std::string(70000, 'q') + "\n" + std::string(3, 'r'),
  };
  for (const std::string& sent : cases) {
    Link by_lines(SendThenClose(sent));
    Link copied(SendThenClose(sent));
    AwaitHostClose(*by_lines.socket);
    AwaitHostClose(*copied.socket);
    ByteSink expected, actual;
    bool terminated = false;
    do {
      // The loop writes the unended last line as well, even when it is empty: "a\r\nb\n" becomes
      // "a\r\nb\r\n\r\n" and an empty input becomes "\r\n". CopyLines has to give the same bytes.
      WriteLine(expected, ReadLine(*by_lines.stream, &terminated));
    } while (terminated);
    CopyLines(*copied.stream, actual);
    EXPECT_EQ(actual.bytes(), expected.bytes()) << sent.substr(0, 20);
  }
}

// Only `keep` characters of a line are held; the rest of it is read and dropped.
TEST(LineTransport, ReadLineHoldsAtMostItsBound) {
  PieceStream stream = PieceStream::Split("abc\rdefgh\r\nnext\n", 3);
  bool ended = false;
  // The CR is dropped before counting, so "abc" and "d" fill the bound of 4. "efgh" is read and
  // discarded up to the line end, which leaves the next call at "next".
  EXPECT_EQ(ReadLine(stream, &ended, 4), u"abcd");
  EXPECT_TRUE(ended);
  EXPECT_EQ(ReadLine(stream, &ended, 4), u"next");
  EXPECT_EQ(stream.Rest(), "");
}

// A line within the bound comes back as ReadLine reads it; a longer one goes
// to the sink as CopyLines would write it, and reading goes on after it.
TEST(LineTransport, ReadShortLinePassesOnALineOverItsBound) {
  static const struct {
    const char* name;
    std::string sent;
    bool held;
    std::u16string line;  // when held
    std::string written;  // when not
    bool ended;
    std::string rest;
  } cases[] = {
      {"short", "ab\r\nrest", true, u"ab", "", true, "rest"},
      {"at the bound, CR not counted", "a\rbcd\nrest", true, u"abcd", "", true, "rest"},
      {"short, at the end", "ab", true, u"ab", "", false, ""},
      {"one past the bound", "abcde\r\nrest", false, u"", "abcde\r\n", true, "rest"},
      {"long, NUL ends it", std::string("abc\rdefgh\0rest", 14), false, u"", "abcdefgh\r\n", true,
       "rest"},
      {"long, at the end", "abcdefgh", false, u"", "abcdefgh\r\n", false, ""},
  };
  for (const auto& c : cases) {
    // Small pieces make the line, and the point where it passes the bound, fall across several
    // fills; 64 holds each input in one.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{64}}) {
      PieceStream stream = PieceStream::Split(c.sent, piece);
      ByteSink sink;
      // Set to the opposite of the expected value, so a call that left the flag alone would fail
      // the check.
      bool ended = !c.ended;
      const std::optional<Text> line = ReadShortLine(stream, 4, sink, &ended);
      EXPECT_EQ(line.has_value(), c.held) << c.name << ", pieces of " << piece;
      if (line) {
        EXPECT_EQ(*line, c.line) << c.name;
      }
      EXPECT_EQ(sink.bytes(), c.written) << c.name << ", pieces of " << piece;
      EXPECT_EQ(ended, c.ended) << c.name;
      EXPECT_EQ(stream.Rest(), c.rest) << c.name << ", pieces of " << piece;
    }
  }
}

// A host whose accept queue is full drops further connection requests: the
// connect waits for its time-out, not for the system's minutes of retries.
TEST(LineTransport, AConnectThatGetsNoAnswerGivesUpAfterItsTimeOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The listener never accepts, and a backlog of 0 keeps the queue as short as the system allows.
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const uint16_t port = ntohs(sa.sin_port);
  const Timeouts saved = transportTimeouts;
  transportTimeouts.connect = 300ms;
  // Fill the accept queue; the first connect that fails shows it full.
  std::vector<std::shared_ptr<TcpSocket>> queued;
  bool refused = false;
  for (int i = 0; i < 8 && !refused; ++i) {
    queued.push_back(CreateTcpSocket());
    // Set by a connect that fails, which on this listener means it ran into the 300 ms time-out.
    refused = !Connect(*queued.back(), kLoopback, port);
  }
  EXPECT_TRUE(refused) << "the accept queue never filled";
  const auto start = std::chrono::steady_clock::now();
  auto socket = CreateTcpSocket();
  EXPECT_FALSE(Connect(*socket, kLoopback, port));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // From the change to this point only EXPECT checks are used, so a failed check cannot skip the
  // restore.
  transportTimeouts = saved;
  ::close(listener);
}
