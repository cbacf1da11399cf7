// A host that floods the program with header lines and error bodies: each
// response costs the program bounded memory, and error pages are echoed only
// through their first empty line.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using After = ScriptedSite::After;

// Sends `bytes` of header lines of 100 bytes each, a batch at a time: the
// test process holds none of it whole, so the program's children start small.
bool SendHeaderFlood(HostConnection& connection, size_t bytes) {
  std::string batch;
  for (size_t sent = 0, n = 0; sent < bytes; sent += batch.size()) {
    batch.clear();
    for (int k = 0; k < 1000; ++k, ++n) {
      const std::string name = "X-Flood-" + std::to_string(n) + ": ";
      batch += name + std::string(98 - name.size(), 'f') + "\r\n";
    }
    if (!connection.Send(batch)) return false;
  }
  return true;
}

// A 500 page of `bytes` whose first empty line is its third line.
bool SendLargeErrorPage(HostConnection& connection, size_t bytes) {
  std::string batch = "first\r\nsecond\r\n\r\n";
  batch.resize(100'000, 'e');
  const size_t batches = bytes / batch.size();
  if (!connection.Send("HTTP/1.1 500 Oops\r\nContent-Length: " +
                       std::to_string(batches * batch.size()) + "\r\n\r\n")) {
    return false;
  }
  for (size_t i = 0; i < batches; ++i) {
    if (!connection.Send(batch)) return false;
    batch.replace(0, 17, std::string(15, 'e') + "\r\n");
  }
  return true;
}

// Sends `bytes` copies of c, a batch at a time.
bool SendFill(HostConnection& connection, size_t bytes, char c) {
  const std::string batch(1 << 20, c);
  for (size_t sent = 0; sent < bytes; sent += batch.size()) {
    if (!connection.Send(std::string_view(batch).substr(0, std::min(batch.size(), bytes - sent)))) {
      return false;
    }
  }
  return true;
}

// Each chunk as hex size, CR LF, data, CR LF.
std::string Chunks(const std::vector<std::string>& chunks) {
  std::string framed;
  for (const std::string& chunk : chunks) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    framed += size + chunk + "\r\n";
  }
  return framed;
}

// The index and the one category page, whose latest entry is `latest`.
void RouteCategoryPages(ScriptedSite& site, int latest) {
  site.Route(kIndexPath, BarePageResponse("<li><a href=\"codearcs.php?cat=1\">Games</a>\n"));
  site.Route(kIndexPath + "?cat=1", BarePageResponse("<a href=codearcs.php?code=" +
                                                     std::to_string(latest) + ">x</a>\n"));
}

// Runs the program in dir, answering its exit prompt.
RunResult RunToTheEnd(const std::string& dir) {
  RunOptions options;
  options.input = "\n";
  RunResult run = RunProgram(dir, options);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return run;
}

// The runs of this process's children peaked under 16 MiB.
void ExpectSmallPeakMemory() {
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 16 * 1024) << "peak resident set in KiB";
  std::cout << "peak resident set of the run: " << usage.ru_maxrss << " KiB\n";
}

TEST(BoundedMemory, FloodedHeadsAndLargeErrorBodiesCostLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
  constexpr size_t kFlood = 30'000'000;
  ScriptedSite site;
  RouteCategoryPages(site, 3);
  site.Route(EntryTarget(1), [](HostConnection& c, const std::string&) {
    return c.Send("HTTP/1.1 404 Not Found\r\n") && SendHeaderFlood(c, kFlood) &&
           c.Send("Content-Length: 4\r\n\r\ngone");
  });
  site.Route(EntryTarget(2),
             [](HostConnection& c, const std::string&) { return SendLargeErrorPage(c, 100 << 20); });
  site.Route(EntryTarget(3), EntryPageResponse("1>Games", "files/3.orv", true, "x"));
  site.Route("/codearcs/files/3.orv", [](HostConnection& c, const std::string&) {
    return c.Send("HTTP/1.1 200 OK\r\n") && SendHeaderFlood(c, kFlood) &&
           c.Send("Content-Length: 10\r\n\r\n; Title: T");
  });
  TempDir dir;
  const RunResult run = RunToTheEnd(dir.path());

  const std::vector<std::string> lines = SplitConsoleLines(run.out);
  const std::vector<std::string> flushes = [&] {
    std::vector<std::string> f;
    for (const std::string& line : lines) {
      if (line.starts_with("FLUSH: ")) f.push_back(line);
    }
    return f;
  }();
  EXPECT_EQ(flushes, (std::vector<std::string>{"FLUSH: gone", "FLUSH: ", "FLUSH: first",
                                               "FLUSH: second", "FLUSH: "}));
  EXPECT_EQ(ArchiveFiles(dir.path()),
            (std::map<std::string, std::string>{{"Orvelan/Games/3 - T.orv", "; Title: T\r\n"}}));

  ExpectSmallPeakMemory();
}

// Single lines of many megabytes, in a response head, a chunk-size line, a
// source's first line and a source without any line end, and one huge entry
// page chunk: each is read or passed on without being held.
TEST(BoundedMemory, LongLinesAndHugeChunksCostLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
  constexpr size_t kLong = 20'000'000;
  ScriptedSite site;
  RouteCategoryPages(site, 2);
  site.Route(EntryTarget(1), [](HostConnection& c, const std::string&) {
    return c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;x=") &&
           SendFill(c, kLong, 'e') && c.Send("\r\nabcd\r\n") &&
           c.Send(Chunks({"<p>"})) && c.Send("131ab4a\r\n") && SendFill(c, 0x131ab4a, 'c') &&
           c.Send("\r\n" + Chunks(EntryPageChunks("1>Games", "files/1.orv", true, "x")) +
                  "0\r\n\r\n");
  });
  site.Route(EntryTarget(2), EntryPageResponse("1>Games", "files/2.orv", true, "x"));
  site.Route("/codearcs/files/1.orv", [](HostConnection& c, const std::string&) {
    return c.Send("HTTP/1.1 200 OK\r\nX-Long: ") && SendFill(c, kLong, 'h') &&
           c.Send("\r\n\r\n; Title: ") && SendFill(c, kLong, 't') && c.Send("\nend\n") && false;
  });
  site.Route("/codearcs/files/2.orv", [](HostConnection& c, const std::string&) {
    return c.Send("HTTP/1.1 200 OK\r\n\r\n") && SendFill(c, kLong, 'n') && false;
  });
  TempDir dir;
  RunToTheEnd(dir.path());

  const std::map<std::string, std::string> files = ArchiveFiles(dir.path());
  ASSERT_EQ(files.size(), 2u);
  const auto first = files.find("Orvelan/Games/1 - .orv");
  const auto second = files.find("Orvelan/Games/2 - .orv");
  ASSERT_NE(first, files.end());
  ASSERT_NE(second, files.end());
  EXPECT_TRUE(first->second == "; Title: " + std::string(kLong, 't') + "\r\nend\r\n\r\n");
  EXPECT_TRUE(second->second == std::string(kLong, 'n') + "\r\n");

  ExpectSmallPeakMemory();
}

}  // namespace
