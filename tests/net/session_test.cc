#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/settings.h"
#include "net/session.h"
#include "support/captured_stdout.h"
#include "support/scripted_host.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kOpening = {"", "Creating new TCP session...", ""};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

TEST(Session, RefusedConnectPrintsTheReverseLookupNameAndGivesNone) {
  const std::string name = ToUtf8(AddressHostName(0x7F000001));
  CapturedStdout out;
  EXPECT_EQ(CreateSession(ArchiveHost()), nullptr);
  EXPECT_EQ(out.Lines(), Concat(kOpening, {"Couldn't connect to server " + name}));
}

TEST(Session, UnresolvableHostFailsTheConnectOnAddressZero) {
  const std::string name = ToUtf8(AddressHostName(0));
  CapturedStdout out;
  EXPECT_EQ(CreateSession(u"no-such-host.invalid"), nullptr);
  EXPECT_EQ(out.Lines(), Concat(kOpening, {"Couldn't connect to server " + name}));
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
  CloseSession(session.get());
  EXPECT_FALSE(session->socket->is_open());
  EXPECT_EQ(out.Lines(), Concat(kOpening, {"", "Closing session...", "", "Closing session..."}));
}

TEST(Session, GuardedOperationsDoNothingOnceTheHostHasClosed) {
  ScriptedHost host;
  host.Serve([](HostConnection& c) { c.Fin(); });
  auto session = CreateSession(ArchiveHost());
  ASSERT_NE(session, nullptr);
  for (int i = 0; i < 3000 && Connected(*session->socket); ++i) std::this_thread::sleep_for(10ms);
  CapturedStdout out;
  bool arrived = true;
  EXPECT_EQ(SessionReadLine(session.get(), &arrived), u"");
  EXPECT_FALSE(arrived);
  EXPECT_EQ(SessionReadString(session.get(), 4, &arrived), u"");
  EXPECT_FALSE(arrived);
  SessionWriteLine(session.get(), u"GET / HTTP/1.1");
  EXPECT_FALSE(session->socket->is_open());
  EXPECT_EQ(out.Bytes(), "");
  EXPECT_EQ(SessionReadLine(nullptr), u"");
  SessionWriteLine(nullptr, u"x");
}
