/*
 * Drives the session functions against a scripted host and checks both the lines they print and
 * what reaches the host. CreateSession gives a session or null, the guarded reads and writes work
 * through its socket, and CloseSession closes that socket while the Session object itself stays
 * with its owner. Output is captured around the calls under test, because the printed lines are
 * part of the expected behaviour.
 */
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "net/session.h"
#include "support/captured_stdout.h"
#include "support/scripted_host.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kOpening = {"", "Creating new TCP session...", ""};

// Takes the first list by value, so kOpening is copied and not changed when the extra lines are
// added.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(Session, AFailedConnectPrintsTheReverseLookupNameAndGivesNone) {
  static const struct {
    const char* name;
    Text host;
    std::string server;  // what the failure line names
  } cases[] = {
      {"refused", ArchiveHost(), kLoopbackName},
      {"host name does not resolve: address 0", u"no-such-host.invalid", ""},
  };
  for (const auto& c : cases) {
    CapturedStdout out;
    EXPECT_EQ(CreateSession(c.host), nullptr) << c.name;
    // For the unresolved host the name is empty, so the expected line ends in the space after
    // "server".
    EXPECT_EQ(out.Lines(), Concat(kOpening, {"Couldn't connect to server " + c.server})) << c.name;
  }
}

TEST(Session, OpensAndClosesWithItsLines) {
  ScriptedHost host;
  host.Serve([](HostConnection& c) { c.WaitForPeerClose(5s); });
  CapturedStdout out;
  auto session = CreateSession(ArchiveHost());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->www, ArchiveHost());
  EXPECT_EQ(session->ip, 0x7F000001u);
  EXPECT_TRUE(Connected(*session->socket));
  CloseSession(session.get());
  CloseSession(nullptr);
  // A second close of the same session prints its two lines again, while the null close before it
  // prints nothing; hence two pairs of lines in the expected output, not three.
  CloseSession(session.get());
  EXPECT_FALSE(session->socket->is_open());
  EXPECT_EQ(out.Lines(), Concat(kOpening, {"", "Closing session...", "", "Closing session..."}));
}

// The host's close has reached the session's socket, which nothing has looked
// at since: each guarded operation, the first one made, finds the close,
// closes the socket and does nothing; the host receives nothing.
TEST(Session, GuardedOperationsDoNothingOnceTheHostHasClosed) {
  static const struct {
    const char* name;
    void (*operation)(Session* session);
  } cases[] = {
      {"read a line", [](Session* s) {
         // Starts as true so that the check below shows the call has really set it to false.
         bool arrived = true;
         EXPECT_EQ(SessionReadLine(s, &arrived), u"");
         EXPECT_FALSE(arrived);
       }},
      {"read a string", [](Session* s) {
         bool arrived = true;
         EXPECT_EQ(SessionReadString(s, 4, &arrived), u"");
         EXPECT_FALSE(arrived);
       }},
      {"write a line", [](Session* s) { SessionWriteLine(s, u"GET / HTTP/1.1\r\n"); }},
      {"write lines", [](Session* s) { SessionWriteLines(s, {u"GET / HTTP/1.1", u""}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host;
    // Shared with the handler, which keeps its own reference and so can set the promise whatever
    // happens to this scope.
    auto host_done = std::make_shared<std::promise<void>>();
    host.Serve([host_done](HostConnection& connection) {
      // Only the host's sending side is closed. It goes on reading, so anything the operation
      // wrongly sent would still be recorded as a request.
      connection.ShutdownWrite();
      while (connection.ReadRequest()) {
      }
      host_done->set_value();
    });
    std::unique_ptr<Session> session;
    {
      CapturedStdout quiet;
      session = CreateSession(ArchiveHost());
    }
    ASSERT_NE(session, nullptr);
    // Waits on the raw handle, leaving it to the operation under test to discover the close.
    ASSERT_TRUE(AwaitPeerClose(session->socket->handle(), 10s));
    {
      CapturedStdout out;
      c.operation(session.get());
      EXPECT_EQ(out.Bytes(), "");
    }
    EXPECT_FALSE(session->socket->is_open());
    session.reset();
    // The host's list is final only once its read loop has ended; looking at it earlier could miss
    // a late request.
    ASSERT_EQ(host_done->get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(host.requests(), std::vector<std::string>{});
  }
}

TEST(Session, GuardedOperationsWithoutASessionDoNothing) {
  bool arrived = true;
  EXPECT_EQ(SessionReadLine(nullptr, &arrived), u"");
  EXPECT_FALSE(arrived);
  EXPECT_EQ(SessionReadString(nullptr, 4, &arrived), u"");
  EXPECT_FALSE(arrived);
  SessionWriteLine(nullptr, u"x");
  SessionWriteLines(nullptr, {u"x"});
}
