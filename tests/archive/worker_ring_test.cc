#include "archive/worker_ring.h"

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "archive/archive_fixture.h"
#include "support/captured_stdout.h"
#include "support/gate.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using After = ScriptedSite::After;

std::string SourceAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\n\r\n" + body;
}

std::string WaitingLines(int used_slots) {
  std::string lines;
  for (int i = 0; i < used_slots; ++i) {
    lines += "\r\nWaiting for thread #" + std::to_string(i) + " to finish\r\n";
  }
  return lines;
}

// Each test starts with an unused ring and leaves none of its threads behind.
class WorkerRingTest : public ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    ResetRing();
  }
  void TearDown() override {
    ResetRing();
    ArchiveDirTest::TearDown();
  }
  static void ResetRing() {
    for (std::optional<std::thread>& slot : workers) {
      if (slot && slot->joinable()) slot->join();
      slot.reset();
    }
    workerIndex = 0;
  }
  // Routes n source files "/codearcs/<i>.orv", each answered and closed at once.
  static void RouteSources(ScriptedSite& site, int from, int to) {
    for (int i = from; i < to; ++i) {
      site.Route("/codearcs/" + std::to_string(i) + ".orv", SourceAnswer("; ID: " + std::to_string(i)),
                 After::kFin);
    }
  }
  static Download Record(int i, const Text& category = u"Ring") {
    return Download{DecimalText(i) + u".orv", category, 1};
  }
  static std::string ArchiveName(int i, const std::string& category = "Ring") {
    return "Orvelan/" + category + "/" + std::to_string(i) + " - .orv";
  }
};

// A download's answer, held back until the gate opens. The gate must outlive
// the site.
ScriptedSite::Action HeldAnswer(Gate& gate, std::string answer) {
  return [&gate, answer](HostConnection& connection, const std::string&) {
    gate.Wait();
    connection.SendThenFin(answer);
    return false;
  };
}

// Waits up to thirty seconds for text to appear on the captured console.
bool WaitForOutput(const CapturedStdout& console, const std::string& text) {
  for (int i = 0; i < 30000; ++i) {
    if (console.Bytes().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The ninth hand-off goes to slot 0 again and returns only once slot 0's
// download has ended: its file is archived when the hand-off returns, and the
// ninth download is not requested while the first is held.
TEST_F(WorkerRingTest, NinthHandOffWaitsForSlotZerosDownloadToEnd) {
  Gate gate;
  ScriptedSite site;
  site.Route("/codearcs/0.orv", HeldAnswer(gate, SourceAnswer("; ID: 0")));
  RouteSources(site, 1, 9);
  std::promise<void> eight_handed;
  bool zero_archived_at_return = false;
  std::thread main_thread([&] {
    for (int i = 0; i < 8; ++i) HandOff(Record(i));
    eight_handed.set_value();
    HandOff(Record(8));
    zero_archived_at_return = access(ArchiveName(0).c_str(), F_OK) == 0;
  });
  // The first eight hand-offs never wait, and slots 1 to 7 end meanwhile.
  EXPECT_EQ(eight_handed.get_future().wait_for(20s), std::future_status::ready);
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(WaitForFile(ArchiveName(i))) << i;
  EXPECT_TRUE(site.host().WaitForRequests(8, 20s));
  EXPECT_FALSE(site.host().WaitForRequests(9, 100ms));
  gate.Open();
  main_thread.join();
  EXPECT_TRUE(zero_archived_at_return);
  {
    CapturedStdout quiet;
    FinalWait();
  }
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(WaitForFile(ArchiveName(i))) << i;
}

TEST_F(WorkerRingTest, FinalWaitNamesEveryUsedSlotOnce) {
  static const struct {
    int downloads;
    int used_slots;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}, {8, 8}, {20, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.downloads);
    ResetRing();
    // No file of an earlier case may stand for one of this case's downloads.
    std::filesystem::remove_all(root_.Path("Orvelan"));
    ScriptedSite site;
    RouteSources(site, 0, c.downloads);
    std::string final_wait_lines;
    bool all_ended = true;
    {
      CapturedStdout console;
      for (int i = 0; i < c.downloads; ++i) HandOff(Record(i));
      // Every thread ends before the final wait, whose lines then stand alone.
      for (int i = 0; i < c.downloads; ++i) all_ended = all_ended && WaitForFile(ArchiveName(i));
      const size_t before = console.Bytes().size();
      FinalWait();
      final_wait_lines = console.Bytes().substr(before);
    }
    ASSERT_TRUE(all_ended);
    EXPECT_EQ(final_wait_lines, WaitingLines(c.used_slots));
    EXPECT_EQ(workerIndex, 8);
  }
}

TEST_F(WorkerRingTest, FinalWaitGoesInSlotOrderWhateverOrderThreadsEnd) {
  Gate gate;
  ScriptedSite site;
  site.Route("/codearcs/0.orv", HeldAnswer(gate, SourceAnswer("; ID: 0")));
  RouteSources(site, 1, 3);
  std::string out;
  bool others_ended = false;
  {
    CapturedStdout console;
    HandOff(Record(0, u"Slow"));
    HandOff(Record(1));
    HandOff(Record(2));
    others_ended = WaitForFile(ArchiveName(1)) && WaitForFile(ArchiveName(2));
    // Slot 0's download ends only once the final wait has begun waiting for it.
    std::thread opener([&] {
      WaitForOutput(console, "Waiting for thread #0 to finish");
      gate.Open();
    });
    FinalWait();
    opener.join();
    out = console.Bytes();
  }
  ASSERT_TRUE(others_ended);
  const size_t wait0 = out.find("Waiting for thread #0 to finish");
  const size_t slow = out.find("\tCategory: Slow");
  const size_t wait1 = out.find("Waiting for thread #1 to finish");
  const size_t wait2 = out.find("Waiting for thread #2 to finish");
  ASSERT_NE(wait0, std::string::npos);
  ASSERT_NE(slow, std::string::npos);
  EXPECT_LT(wait0, slow);
  EXPECT_LT(slow, wait1);
  EXPECT_LT(wait1, wait2);
  EXPECT_EQ(out.find("Waiting for thread #3"), std::string::npos);
  EXPECT_TRUE(WaitForFile(ArchiveName(0, "Slow")));
}

// Makes this process unable to start threads: a process limit of 0 for a real
// user other than root, without the capabilities that lift the limit. False
// when that cannot be arranged.
bool ForbidNewThreads() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2];
  const rlimit no_processes{0, 0};
  if (setresuid(65534, 0, 0) != 0 || syscall(SYS_capget, &header, caps) != 0) return false;
  caps[0].effective &= ~((1u << CAP_SYS_ADMIN) | (1u << CAP_SYS_RESOURCE));
  return syscall(SYS_capset, &header, caps) == 0 && setrlimit(RLIMIT_NPROC, &no_processes) == 0;
}

// A child process that may start no thread still archives the download, on
// its own thread.
TEST_F(WorkerRingTest, DownloadRunsOnTheCallingThreadWhenNoThreadStarts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give up the right to start threads";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Fork while this process has one thread, before the host starts its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    close(ready[1]);
    if (read(ready[0], &byte, 1) != 1) _exit(10);
    if (!ForbidNewThreads()) _exit(11);
    try {
      std::thread probe([] {});
      probe.join();
      _exit(12);  // threads still start: the case cannot be made here
    } catch (const std::system_error&) {
    }
    HandOff(Record(5, u"Inline"));
    _exit(workerIndex == 1 && !workers[0] ? 0 : 13);
  }
  close(ready[0]);
  {
    ScriptedSite site;
    RouteSources(site, 5, 6);
    ASSERT_EQ(write(ready[1], "x", 1), 1);
    close(ready[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 12) GTEST_SKIP() << "the process limit does not stop threads";
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(ArchiveFiles(root_.path()),
            (std::map<std::string, std::string>{{ArchiveName(5, "Inline"), "; ID: 5\r\n"}}));
}

}  // namespace
