// Non-200 entry responses and response heads on the session: echoed as they
// arrive, read to their framing's end, never waited on forever.
#include <poll.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "net/entry_page.h"
#include "support/archive_site.h"
#include "support/captured_stdout.h"
#include "support/scripted_host.h"
#include "support/scripted_site.h"

using namespace std::chrono_literals;

namespace {

// An entry page with no code, so that nothing is handed to a worker.
const std::string kNoCodePage = ChunkedResponse(
    "HTTP/1.1 200 OK", {}, {"<p>ERROR: Internal error</p>"});

// How the host goes on after its bytes.
enum class Then { kStayOpen, kClose };

struct Outcome {
  EntryResult first;
  std::vector<std::string> lines;  // what the first request printed
  EntryResult second;              // entry 8 on the same session afterwards
};

// Requests entry 7, then entry 8, on one session to a host that queues its
// answers, and its close, before the program sends a request: `bytes` for 7,
// followed, when the host stays open and does not go silent after `bytes`, by
// a page without code for 8. The receive time-out is short: it only ends
// waits on a silent host.
Outcome RequestSevenThenEight(const std::string& bytes, Then then, bool silent) {
  const Timeouts saved = transportTimeouts;
  transportTimeouts.receive = 300ms;
  const std::string queued = silent || then == Then::kClose ? bytes : bytes + kNoCodePage;
  ScriptedHost host;
  host.Serve([&](HostConnection& connection) {
    connection.Send(queued);
    if (then == Then::kClose) return connection.Fin();
    connection.WaitForPeerClose(60s);
  });
  Outcome outcome;
  std::unique_ptr<Session> session;
  {
    CapturedStdout quiet;
    session = CreateSession(ArchiveHost());
  }
  EXPECT_NE(session, nullptr);
  if (!session) return outcome;
  // Every byte (and the close) is in before the first request goes out.
  for (int pending = 0; pending < static_cast<int>(queued.size());) {
    pollfd p{session->socket->handle(), POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1 || ::ioctl(p.fd, FIONREAD, &pending) != 0) {
      ADD_FAILURE() << "the host's bytes did not arrive";
      break;
    }
  }
  if (then == Then::kClose) {
    pollfd p{session->socket->handle(), POLLRDHUP, 0};
    EXPECT_EQ(::poll(&p, 1, 10'000), 1);
  }
  {
    CapturedStdout out;
    outcome.first = RequestEntry(session.get(), 7);
    outcome.lines = out.Lines();
  }
  {
    CapturedStdout quiet;
    outcome.second = RequestEntry(session.get(), 8);
  }
  transportTimeouts = saved;
  return outcome;
}

TEST(ErrorPage, IsEchoedThroughItsFirstEmptyLineAndReadToItsEnd) {
  const std::string page = "line 1\r\n\r\nrest of the page\r\n";
  static const struct {
    const char* name;
    std::string bytes;
    Then then;
    EntryResult first;
    std::vector<std::string> lines;
    EntryResult second;
  } cases[] = {
      {"length, host stays open", PlainResponse("HTTP/1.1 404 Not Found", {}, page), Then::kStayOpen,
       UrlMissing, {"FLUSH: line 1", "FLUSH: "}, NoCode},
      {"length, host closes", PlainResponse("HTTP/1.1 404 Not Found", {}, page), Then::kClose,
       UrlMissing | Dropped, {"FLUSH: line 1", "FLUSH: "}, Dropped},
      {"chunked, lines across chunks", ChunkedResponse("HTTP/1.1 500 x", {}, {"li", "ne 1\r\n\r", "\nmore"}),
       Then::kStayOpen, UrlMissing, {"FLUSH: line 1", "FLUSH: "}, NoCode},
      {"no empty line in the body", PlainResponse("HTTP/1.1 404 x", {}, "a\nb"), Then::kStayOpen,
       UrlMissing, {"FLUSH: a", "FLUSH: b", "FLUSH: "}, NoCode},
      {"empty body", PlainResponse("HTTP/1.1 404 x", {}, ""), Then::kStayOpen, UrlMissing,
       {"FLUSH: "}, NoCode},
      {"no body for 304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", Then::kStayOpen,
       UrlMissing, {"FLUSH: "}, NoCode},
      {"interim head skipped", "HTTP/1.1 100 Continue\r\n\r\n" + PlainResponse("HTTP/1.1 404 x", {}, "a\n\n"),
       Then::kStayOpen, UrlMissing, {"FLUSH: a", "FLUSH: "}, NoCode},
      {"unframed, to the close", "HTTP/1.1 404 x\r\n\r\nx\ny\n", Then::kClose, UrlMissing | Dropped,
       {"FLUSH: x", "FLUSH: y", "FLUSH: "}, Dropped},
      // The status arrived whole: the page is missing, and the connection is gone.
      {"cut short after the head, closed", "HTTP/1.1 404 x\r\nContent-Length: 100\r\n\r\na\nb",
       Then::kClose, UrlMissing | Dropped, {"FLUSH: a", "FLUSH: b", "FLUSH: "}, Dropped},
      {"cut short after the empty line, closed",
       "HTTP/1.1 404 x\r\nContent-Length: 100\r\n\r\na\n\nb", Then::kClose, UrlMissing | Dropped,
       {"FLUSH: a", "FLUSH: "}, Dropped},
      {"cut short, chunked, host goes silent", "HTTP/1.1 404 x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\na\n",
       Then::kStayOpen, UrlMissing | Dropped, {"FLUSH: a", "FLUSH: "}, Dropped},
      {"cut short in the middle of a line, silent", "HTTP/1.1 404 x\r\nContent-Length: 100\r\n\r\nab",
       Then::kStayOpen, UrlMissing | Dropped, {"FLUSH: ab", "FLUSH: "}, Dropped},
      // Empty lines before a status line are not a head of their own.
      {"empty lines before the status line", "\r\n\r\n" + PlainResponse("HTTP/1.1 404 x", {}, "a\n"),
       Then::kStayOpen, UrlMissing, {"FLUSH: a", "FLUSH: "}, NoCode},
      {"empty lines before a 200 page", "\r\n" + kNoCodePage, Then::kStayOpen, NoCode, {}, NoCode},
      {"only empty lines, host goes silent", "\r\n\r\n", Then::kStayOpen, Dropped, {}, Dropped},
      {"only empty lines, host closes", "\r\n\r\n", Then::kClose, Dropped, {}, Dropped},
      {"too many empty lines", "\r\n\r\n\r\n\r\n\r\n" + kNoCodePage, Then::kStayOpen, Dropped, {},
       Dropped},
      {"silent inside a 200 page", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab",
       Then::kStayOpen, Dropped, {}, Dropped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool silent = c.then == Then::kStayOpen && (c.first & Dropped) != 0;
    const Outcome outcome = RequestSevenThenEight(c.bytes, c.then, silent);
    EXPECT_EQ(outcome.first, c.first);
    EXPECT_EQ(outcome.lines, c.lines);
    // The session stayed in step: the next response is read as itself.
    EXPECT_EQ(outcome.second, c.second);
  }
}

}  // namespace
