#include "archive/worker_ring.h"

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "archive/archive_fixture.h"
#include "support/captured_stdout.h"
#include "support/scripted_site.h"

namespace {

// The number of threads this process has now.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

std::string FinalWaitLines(int used_slots) {
  std::string lines;
  for (int i = 0; i < used_slots; ++i) {
    lines += "\r\nWaiting for thread #" + std::to_string(i) + " to finish\r\n";
  }
  return lines;
}

class RingLifecycle : public ArchiveDirTest {};

// Each run of hand-offs and final wait, the second without resetting the ring,
// archives all its downloads, names the slots it used and leaves no thread of
// its own behind.
TEST_F(RingLifecycle, FinalWaitEndsEveryWorkerThreadAndTheRingStartsOverAfterIt) {
  static const struct {
    int first;  // entry numbers first to first + count - 1
    int count;
    int used_slots;
  } runs[] = {{0, 11, 8}, {100, 3, 8}, {200, 20, 8}};
  // A sanitizer's runtime may add a helper thread of its own with the first
  // thread started; start one beforehand so that it counts in the baseline.
  std::thread([] {}).join();
  const int threads_before = ThreadCount();
  ASSERT_GT(threads_before, 0);
  for (const auto& run : runs) {
    SCOPED_TRACE(run.first);
    std::string final_wait_lines;
    bool all_archived = true;
    {
      ScriptedSite site;
      for (int i = run.first; i < run.first + run.count; ++i) {
        site.Route("/codearcs/" + std::to_string(i) + ".orv",
                   "HTTP/1.1 200 OK\r\n\r\n; ID: " + std::to_string(i), ScriptedSite::After::kFin);
      }
      CapturedStdout console;
      for (int i = run.first; i < run.first + run.count; ++i) {
        HandOff(Download{DecimalText(i) + u".orv", u"Ring", 1});
      }
      for (int i = run.first; i < run.first + run.count; ++i) {
        all_archived = all_archived && WaitForFile("Orvelan/Ring/" + std::to_string(i) + " - .orv");
      }
      const size_t before = console.Bytes().size();
      FinalWait();
      final_wait_lines = console.Bytes().substr(before);
    }
    EXPECT_TRUE(all_archived);
    EXPECT_EQ(final_wait_lines, FinalWaitLines(run.used_slots));
    EXPECT_EQ(workerIndex, 8);
    // The site's threads have been joined with it; the ring's must be gone too.
    EXPECT_EQ(ThreadCount(), threads_before);
  }
}

}  // namespace
