#include "archive/source_connection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_fixture.h"
#include "archive/download_worker.h"
#include "archive/worker_ring.h"
#include "support/captured_stdout.h"
#include "support/gate.h"
#include "support/program_run.h"
#include "support/scripted_site.h"

namespace {

using namespace std::chrono_literals;
using After = ScriptedSite::After;
using Reply = ScriptedSite::Reply;

std::string Body(int n) { return "; ID: " + std::to_string(n) + "\n"; }
std::string Ok(int n) { return PlainResponse("HTTP/1.1 200 OK", {}, Body(n)); }
std::string Target(int n) { return "/codearcs/" + std::to_string(n) + ".orv"; }
Reply Canned(std::string bytes, After after = After::kKeepOpen) {
  return {std::move(bytes), after, {}};
}
Reply Acting(ScriptedSite::Action action) { return {"", After::kKeepOpen, std::move(action)}; }

// The archive after entries were archived: their files, name and bytes.
std::map<std::string, std::string> Archived(const std::vector<int>& entries) {
  std::map<std::string, std::string> files;
  for (int n : entries) {
    files["Orvelan/Algo/" + std::to_string(n) + " - .orv"] = "; ID: " + std::to_string(n) + "\r\n\r\n";
  }
  return files;
}

// The host reads the request and ends the connection without a byte of answer.
const ScriptedSite::Action kCloseUnanswered = [](HostConnection&, const std::string&) {
  return false;
};
const ScriptedSite::Action kResetUnanswered = [](HostConnection& connection, const std::string&) {
  connection.Reset();
  return false;
};

// What happens between the first download and the second on a connection.
using Between = std::function<void(SourceConnection&)>;

// Waits for the host's close of the connection to arrive.
void AwaitHostClose(SourceConnection& connection) {
  EXPECT_TRUE(connection.socket() && AwaitPeerClose(connection.socket()->handle(), 30s));
}

// Lets the host send more and waits for its bytes to arrive.
Between AwaitHostBytes(Gate& gate) {
  return [&gate](SourceConnection& connection) {
    gate.Open();
    ASSERT_TRUE(connection.socket());
    pollfd readable{connection.socket()->handle(), POLLIN, 0};
    EXPECT_EQ(poll(&readable, 1, 30'000), 1);
  };
}

class SourceConnectionTest : public ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    saved_timeouts_ = transportTimeouts;
  }
  void TearDown() override {
    transportTimeouts = saved_timeouts_;
    ArchiveDirTest::TearDown();
  }

  // Runs the downloads of entries 1 to count in turn on one connection, as a
  // ring slot does, with `between` after the first. Returns the "Not
  // archived" lines.
  static std::vector<std::string> RunDownloads(int count, const Between& between = nullptr) {
    CapturedStdout console;
    SourceConnection connection;
    for (int n = 1; n <= count; ++n) {
      DownloadCode(Download{DecimalText(n) + u".orv", u"Algo", 1}, connection);
      if (n == 1 && between) between(connection);
    }
    std::vector<std::string> not_archived;
    for (const std::string& line : console.Lines()) {
      if (line.starts_with("\tNot archived")) not_archived.push_back(line);
    }
    return not_archived;
  }

  Timeouts saved_timeouts_;
};

// Three downloads on one connection: the connection goes on to the next
// download only after a complete, framed 2xx answer of a host that keeps it,
// and only while nothing has arrived on it since and it has not been idle
// too long. The host keeps every connection open unless the case says so.
TEST_F(SourceConnectionTest, KeepsTheConnectionOnlyAfterAFramedSuccessOfAHostThatKeepsIt) {
  const std::string body = Body(1);
  // An answer nobody asked for (some hosts send a 408 before an idle close).
  const std::string timeout_answer = "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n";
  static Gate gate;
  static const struct {
    const char* name;
    Reply first;                // the answer for entry 1
    std::string second;         // the answer for entry 2
    int connections;            // for the three downloads
    std::vector<int> archived;
    std::vector<std::string> not_archived;
    std::chrono::milliseconds reuse_idle = 60s;
    Between between = nullptr;
  } cases[] = {
      {"Content-Length", Canned(Ok(1)), Ok(2), 1, {1, 2, 3}, {}},
      {"chunked", Canned(ChunkedResponse("HTTP/1.1 200 OK", {}, {body})), Ok(2), 1, {1, 2, 3}, {}},
      {"Connection: close", Canned(PlainResponse("HTTP/1.1 200 OK", {"Connection: close"}, body)), Ok(2),
       2, {1, 2, 3}, {}},
      {"Connection: Keep-Alive, Close",
       Canned(PlainResponse("HTTP/1.1 200 OK", {"Connection: Keep-Alive, Close"}, body)), Ok(2), 2,
       {1, 2, 3}, {}},
      {"Keep-Alive: max=0",
       Canned(PlainResponse("HTTP/1.1 200 OK", {"Keep-Alive: timeout=5, max=0"}, body)), Ok(2), 2,
       {1, 2, 3}, {}},
      {"Keep-Alive: max=1",
       Canned(PlainResponse("HTTP/1.1 200 OK", {"Keep-Alive: timeout=5, max=1"}, body)), Ok(2), 1,
       {1, 2, 3}, {}},
      {"HTTP/1.0", Canned(PlainResponse("HTTP/1.0 200 OK", {"Connection: keep-alive"}, body)), Ok(2), 2,
       {1, 2, 3}, {}},
      {"body to the close", Canned("HTTP/1.1 200 OK\r\n\r\n" + body, After::kFin), Ok(2), 2, {1, 2, 3}, {}},
      {"a 404 on the kept connection", Canned(Ok(1)),
       PlainResponse("HTTP/1.1 404 Not Found", {}, "<html>gone</html>\n"), 2, {1, 3},
       {"\tNot archived: 2.orv (status 404)"}},
      {"a 404 without a body on the kept connection", Canned(Ok(1)),
       PlainResponse("HTTP/1.1 404 Not Found", {}, ""), 2, {1, 3},
       {"\tNot archived: 2.orv (status 404)"}},
      {"idle longer than the limit", Canned(Ok(1)), Ok(2), 3, {1, 2, 3}, {}, 0ms},
      // Closed by the host while idle: replaced without a request on it.
      {"closed by the host while idle",
       Acting([](HostConnection& connection, const std::string&) {
         connection.Send(Ok(1));
         connection.ShutdownWrite();
         return true;  // a request sent on it would still be read
       }),
       Ok(2), 2, {1, 2, 3}, {}, 60s, AwaitHostClose},
      {"bytes arrived with the answer", Canned(Ok(1) + timeout_answer), Ok(2), 2, {1, 2, 3}, {}},
      {"bytes arrived after the answer was read",
       Acting([timeout_answer](HostConnection& connection, const std::string&) {
         connection.Send(Ok(1));
         gate.Wait();
         connection.Send(timeout_answer);
         return true;
       }),
       Ok(2), 2, {1, 2, 3}, {}, 60s, AwaitHostBytes(gate)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    transportTimeouts.reuse_idle = c.reuse_idle;
    std::vector<std::string> not_archived;
    int connections = 0;
    std::vector<std::string> targets;
    {
      ScriptedSite site;
      site.Route(Target(1), c.first);
      site.Route(Target(2), c.second);
      site.Route(Target(3), Ok(3));
      not_archived = RunDownloads(3, c.between);
      connections = site.connections();
      targets = site.targets();
    }
    EXPECT_EQ(connections, c.connections);
    EXPECT_EQ(targets, (std::vector<std::string>{Target(1), Target(2), Target(3)}));
    EXPECT_EQ(not_archived, c.not_archived);
    std::map<std::string, std::string> expected = Archived(c.archived);
    // A chunked body is archived with its framing lines.
    if (std::string(c.name) == "chunked") expected["Orvelan/Algo/1 - .orv"] = "8\r\n; ID: 1\r\n\r\n0\r\n\r\n\r\n";
    EXPECT_EQ(ArchiveFiles(case_dir.path()), expected);
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

// The host closes (or resets) the kept connection just as the second
// download's request arrives. That request goes once more on a new
// connection; only when that one fails too is the download given up, and a
// request that failed on a new connection is never sent again.
TEST_F(SourceConnectionTest, SendsARequestOnceMoreWhenAKeptConnectionFailsBeforeItsAnswer) {
  static const struct {
    const char* name;
    std::vector<Reply> first;   // the answers for entry 1, in turn
    std::vector<Reply> second;  // the answers for entry 2, in turn; the last repeats
    int requests_first;
    int requests_second;
    int connections;
    std::vector<int> archived;
    std::vector<std::string> not_archived;
  } cases[] = {
      {"closed under the request", {Canned(Ok(1))}, {Acting(kCloseUnanswered), Canned(Ok(2))},
       1, 2, 2, {1, 2}, {}},
      {"reset under the request", {Canned(Ok(1))}, {Acting(kResetUnanswered), Canned(Ok(2))},
       1, 2, 2, {1, 2}, {}},
      {"the request sent again is not answered either", {Canned(Ok(1))},
       {Acting(kCloseUnanswered)}, 1, 2, 2, {1},
       {"\tNot archived: 2.orv (no answer)"}},
      {"a new connection is not answered", {Acting(kCloseUnanswered)}, {Canned(Ok(2))},
       1, 1, 2, {2}, {"\tNot archived: 1.orv (no answer)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir case_dir;
    ASSERT_EQ(chdir(case_dir.path().c_str()), 0);
    std::vector<std::string> not_archived;
    int connections = 0;
    std::vector<std::string> targets;
    {
      ScriptedSite site;
      for (const Reply& reply : c.first) site.Route(Target(1), reply);
      for (const Reply& reply : c.second) site.Route(Target(2), reply);
      not_archived = RunDownloads(2);
      connections = site.connections();
      targets = site.targets();
    }
    EXPECT_EQ(std::count(targets.begin(), targets.end(), Target(1)), c.requests_first);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), Target(2)), c.requests_second);
    EXPECT_EQ(connections, c.connections);
    EXPECT_EQ(not_archived, c.not_archived);
    EXPECT_EQ(ArchiveFiles(case_dir.path()), Archived(c.archived));
  }
  ASSERT_EQ(chdir(root_.path().c_str()), 0);
}

// When no new connection can be made for the request sent again, the
// download ends as any download that cannot connect.
TEST_F(SourceConnectionTest, NoNewConnectionForTheRequestSentAgain) {
  std::vector<std::string> not_archived;
  {
    ScriptedSite site;
    site.Route(Target(1), Ok(1));
    site.Route(Target(2), [&site](HostConnection&, const std::string&) {
      site.host().StopListening();
      return false;
    });
    not_archived = RunDownloads(2);
    EXPECT_EQ(site.targets(), (std::vector<std::string>{Target(1), Target(2)}));
  }
  EXPECT_EQ(not_archived, (std::vector<std::string>{"\tNot archived: 2.orv (no connection)"}));
  EXPECT_EQ(ArchiveFiles(root_.path()), Archived({1}));
}

// A ring slot's next download goes on the slot's kept connection, and every
// kept connection is closed once the final wait has ended the slots' threads.
TEST_F(SourceConnectionTest, TheRingKeepsOneConnectionPerSlotUntilTheFinalWait) {
  transportTimeouts.reuse_idle = 60s;
  std::mutex mutex;
  std::condition_variable changed;
  int closed = 0;  // connections the program closed; protected by mutex
  {
    ScriptedHost host;
    host.Serve([&](HostConnection& connection) {
      while (std::optional<std::string> head = connection.ReadRequest()) {
        const std::string target = HostConnection::RequestTarget(*head);
        connection.Send(Ok(std::stoi(target.substr(10))));
      }
      {
        std::lock_guard lock(mutex);
        ++closed;
      }
      changed.notify_all();
    });
    CapturedStdout console;
    // Nine downloads: slot 0 has two, the first one's connection carries both.
    for (int n = 1; n <= 9; ++n) HandOff(Download{DecimalText(n) + u".orv", u"Algo", 1});
    for (int n = 1; n <= 9; ++n) EXPECT_TRUE(WaitForFile("Orvelan/Algo/" + std::to_string(n) + " - .orv"));
    EXPECT_EQ(host.connections(), kWorkerSlots);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(closed, 0);
    }
    FinalWait();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 30s, [&] { return closed == kWorkerSlots; })) << closed;
  }
  EXPECT_EQ(ArchiveFiles(root_.path()), Archived({1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

}  // namespace
