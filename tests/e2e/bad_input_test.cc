// Whole runs of the program against a site that sends what no real page
// should: chunk sizes past 32 bits, control characters in links and
// categories, names the file system refuses, Latin-1 bytes, an unexpected
// file type; and an archive tree whose names are not UTF-8.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using After = ScriptedSite::After;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of address space: no limit can be set.
constexpr bool kAddressSpaceLimit = false;
#else
constexpr bool kAddressSpaceLimit = true;
#endif

// An index with one category whose latest entry is `last`.
void AddIndex(ScriptedSite& site, int last) {
  site.Route(kIndexPath, BarePageResponse("<li><a href=\"codearcs.php?cat=1\">Games</a>\n"));
  site.Route(kIndexPath + "?cat=1",
             BarePageResponse("<a href=codearcs.php?code=" + std::to_string(last) + ">x</a>\n"));
}

// A public-domain entry page with this link and category.
std::string EntryPage(const std::string& link, const std::string& category) {
  return EntryPageResponse("1>" + category, link, true, "x");
}

// A source file whose last line ends at the host's close, so that the file
// ends with it; archived, it holds the two lines of kSourceLines.
std::string Source(const std::string& title) {
  return "HTTP/1.1 200 OK\r\n\r\n; Title: " + title + "\r\nPRINT 1";
}

std::string SourceLines(const std::string& title) { return "; Title: " + title + "\r\nPRINT 1\r\n"; }

// The main thread's messages, in order (workers print beside them): only
// lines that begin as one of the main thread's messages.
std::vector<std::string> MainMessages(const std::string& out) {
  static const char* const kMainPrefixes[] = {
      "Finding latest", "\tChecking ", "Requesting ", "Creating new TCP session", "Closing session",
      "Connection dropped", "Waiting for thread", "Press Return", "FLUSH: ", "\t\t", "Couldn't ",
      "Session failed"};
  std::vector<std::string> lines;
  for (const std::string& line : SplitConsoleLines(out)) {
    if (std::any_of(std::begin(kMainPrefixes), std::end(kMainPrefixes),
                    [&](const char* p) { return line.rfind(p, 0) == 0; })) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> Requested(const std::vector<int>& entries) {
  std::vector<std::string> lines;
  for (int n : entries) lines.push_back("Requesting Code Archives entry #" + std::to_string(n) + "...");
  return lines;
}

std::vector<std::string> Waiting(int slots) {
  std::vector<std::string> lines;
  for (int n = 0; n < slots; ++n) lines.push_back("Waiting for thread #" + std::to_string(n) + " to finish");
  return lines;
}

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> RunStart(int last) {
  return {"Finding latest Code Archives entry from category pages...",
          "\tChecking http://" TEST_ARCHIVE_HOST "/codearcs/codearcs.php?cat=1",
          "Requesting entries from #1 to #" + std::to_string(last) +
              ", skipping missing/already downloaded entries...",
          "Creating new TCP session..."};
}

const std::vector<std::string> kRunEnd = {"Closing session...", "Press Return/Enter to exit..."};
const std::vector<std::string> kDropped = {"Connection dropped", "Closing session...",
                                           "Creating new TCP session..."};

// The entry numbers requested from the site, in order.
std::vector<int> EntriesRequested(const ScriptedSite& site) {
  std::vector<int> entries;
  for (const std::string& target : site.targets()) {
    if (target.rfind(kEntryPrefix, 0) == 0) {
      entries.push_back(std::stoi(target.substr(kEntryPrefix.size())));
    }
  }
  return entries;
}

}  // namespace

// A chunk size of 2^31 or more, which a 32-bit parse would wrap to a negative
// or a small number, ends the response as a cut one: the connection counts
// as dropped, and nothing is allocated for the size it declares.
TEST(BadInput, ChunkSizesPast31BitsAreACutResponseAndCostNoMemory) {
  // Entries 1, 2, 3 and 6 (4 and 5 are built-in skips), each with one size line.
  static const struct {
    int entry;
    const char* size_line;
  } cases[] = {
      {1, "80000000"},    // wraps to the lowest negative number
      {2, "ffffffff"},    // wraps to -1
      {3, "100000010"},   // wraps to 16
      {6, "7fffffff;x"},  // declares 2 GiB, far more than arrives
  };
  constexpr int kLast = 7;
  ScriptedSite site;
  AddIndex(site, kLast);
  for (const auto& c : cases) {
    site.Route(EntryTarget(c.entry),
               "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"s + c.size_line + "\r\n" +
                   kCategoryLink + "1>Games</a><a href=\"x.orv\">Download source code<",
               After::kFin);
  }
  site.Route(EntryTarget(7), EntryPage("files/7.orv", "Games"));
  site.Route("/codearcs/files/7.orv", Source("Seven"), After::kFin);

  TempDir dir;
  const std::optional<std::string> program = CopyProgram(dir.path());
  ASSERT_TRUE(program);
  std::vector<std::string> argv = {*program};
  if (kAddressSpaceLimit) argv = {"/usr/bin/prlimit", "--as=3000000000", *program};
  RunOptions options;
  options.input = "\n";
  const RunResult run = RunCommand(argv, dir.path(), options);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  std::vector<std::string> expected = RunStart(kLast);
  for (const auto& c : cases) expected = Concat({expected, Requested({c.entry}), kDropped});
  expected = Concat({expected, Requested({7}), Waiting(1), kRunEnd});
  EXPECT_EQ(MainMessages(run.out), expected) << run.out;
  EXPECT_EQ(ArchiveFiles(dir.path()),
            (std::map<std::string, std::string>{
                {"Orvelan/Games/7 - Seven.orv", SourceLines("Seven")}}));
}

std::string Repeated(const std::string& text, int count) {
  std::string repeated;
  for (int i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// Link, category and title bytes become names as they stand, each one file
// name or one directory name: control characters are escaped on the request
// line only, a name with NUL is never archived, a title too long for the file
// system is cut to fit, "." and ".." are no directories of the site's, and Latin-1 bytes
// are written as UTF-8. A second run finds by name exactly what was archived,
// and the archive's own names, UTF-8 or not, count by their numbers.
TEST(BadInput, SiteTextsBecomeSingleNamesThatASecondRunReadsBack) {
  static const struct {
    int entry;
    std::string link, category, title;
    std::string source_target;  // as it must come on the request line; empty: never requested
    std::string archived;       // the archive file; empty: none
  } cases[] = {
      // CR, LF and space in the link
      {1, "files/a\r\nb c.orv", "Games", "T1", "/codearcs/files/a%0D%0Ab%20c.orv",
       "Orvelan/Games/a\r\nb c - T1.orv"},
      // NUL in the link
      {2, "files/a\0b.orv"s, "Games", "T2", "", ""},
      // CR and LF in the category
      {3, "files/3.orv", "Ga\r\nmes", "T3", "/codearcs/files/3.orv", "Orvelan/Ga\r\nmes/3 - T3.orv"},
      // NUL in the category
      {6, "files/6.orv", "Ga\0mes"s, "T6", "", ""},
      {7, "files/7.orv", ".", "T7", "/codearcs/files/7.orv", "Orvelan/Unknown Category/7 - T7.orv"},
      {8, "files/8.orv", "..", "T8", "/codearcs/files/8.orv", "Orvelan/Unknown Category/8 - T8.orv"},
      // 130 Latin-1 letters, 260 bytes of name: 123 of them fit beside "9 - " and ".orv"
      {9, "files/9.orv", "Games", std::string(130, '\xe9'), "/codearcs/files/9.orv",
       "Orvelan/Games/9 - " + Repeated("\xc3\xa9", 123) + ".orv"},
      // Latin-1 category and title
      {10, "files/10.orv", "Caf\xe9", "\xe9t\xe9", "/codearcs/files/10.orv",
       "Orvelan/Caf\xc3\xa9/10 - \xc3\xa9t\xc3\xa9.orv"},
  };
  constexpr int kLast = 12;
  auto site = std::make_unique<ScriptedSite>();
  AddIndex(*site, kLast);
  for (const auto& c : cases) {
    site->Route(EntryTarget(c.entry), EntryPage(c.link, c.category));
    if (!c.source_target.empty()) site->Route(c.source_target, Source(c.title), After::kFin);
  }
  site->Route(EntryTarget(12), ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"}));
  TempDir dir;
  // Archived before, under names that are not UTF-8: entry 11 is not requested.
  const std::string foreign = "Tessaric/\xff\xfe/11 - \xe9\x80.tsq";
  ASSERT_TRUE(WriteFileBytes(dir.Path(foreign), "old\r\n"));

  RunOptions options;
  options.input = "\n";
  RunResult run = RunProgram(dir.path(), options);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(MainMessages(run.out),
            Concat({RunStart(kLast), Requested({1, 2, 3, 6, 7, 8, 9, 10, 12}),
                    {"\t\tNo code entry #12"}, Waiting(8), kRunEnd}))
      << run.out;
  EXPECT_NE(run.out.find("\tCategory: Caf\xc3\xa9\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\tTitle: \xc3\xa9t\xc3\xa9\r\n"), std::string::npos) << run.out;

  std::map<std::string, std::string> expected = {{foreign, "old\r\n"}};
  for (const auto& c : cases) {
    if (!c.archived.empty()) expected[c.archived] = SourceLines(c.title);
  }
  EXPECT_EQ(ArchiveFiles(dir.path()), expected);
  std::vector<std::string> sources_requested, sources_expected;
  for (const std::string& target : site->targets()) {
    if (target.rfind("/codearcs/files/", 0) == 0) sources_requested.push_back(target);
  }
  for (const auto& c : cases) {
    if (!c.source_target.empty()) sources_expected.push_back(c.source_target);
  }
  std::sort(sources_requested.begin(), sources_requested.end());
  std::sort(sources_expected.begin(), sources_expected.end());
  EXPECT_EQ(sources_requested, sources_expected);
  for (const std::string& head : site->host().requests()) {
    if (head.find("/codearcs/files/") == std::string::npos) continue;
    // The request line is never split: five lines, the last one empty.
    EXPECT_EQ(std::count(head.begin(), head.end(), '\n'), 5) << head;
  }

  // The second run requests again what was not archived, and entry 1, whose
  // file is named after its link ("a\r\nb c - T1.orv"), not its number.
  site.reset();
  ScriptedSite second;
  AddIndex(second, kLast);
  run = RunProgram(dir.path(), options);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(EntriesRequested(second), (std::vector<int>{1, 2, 6, 12})) << run.out;
}

// A downloaded file of an unexpected type ends the whole run at once, from
// its worker's thread: exit status 255, the message on standard error, no
// prompt, and the files other workers were writing stay under their
// temporary names.
TEST(BadInput, UnexpectedFileTypeStopsTheRunAndLeavesOtherDownloadsUnderTemporaryNames) {
  ScriptedSite site;
  AddIndex(site, 3);
  for (int n : {1, 2}) {
    const std::string name = "files/" + std::to_string(n) + ".orv";
    site.Route(EntryTarget(n), EntryPage(name, "Games"));
    // These downloads stall after their head and first line.
    site.Route("/codearcs/" + name, [](HostConnection& c, const std::string&) {
      c.Send("HTTP/1.1 200 OK\r\n\r\n; ID: 1\r\n");
      c.Pause(60s);
      return false;
    });
  }
  site.Route(EntryTarget(3), [&site](HostConnection& c, const std::string&) {
    // Entry 3 is answered once both stalled downloads have been requested:
    // seven requests with the index, the category page and entries 1 to 3.
    EXPECT_TRUE(site.host().WaitForRequests(7, 30s));
    c.Send(EntryPage("files/3.txt", "Games"));
    return true;
  });
  TempDir dir;
  RunOptions options;
  options.input = "\n";
  const RunResult run = RunProgram(dir.path(), options);
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(run.err, "Unexpected file type \"txt\"! See DownloadCode Function...");
  // The main thread may have begun its final wait before the stop.
  std::vector<std::string> lines = MainMessages(run.out);
  if (!lines.empty() && lines.back() == "Waiting for thread #0 to finish") lines.pop_back();
  EXPECT_EQ(lines, Concat({RunStart(3), Requested({1, 2, 3})})) << run.out;
  EXPECT_EQ(ListTree(dir.Path("Orvelan")),
            (std::vector<std::string>{"Games/", "Games/1.orv", "Games/2.orv"}));
  EXPECT_FALSE(ReadFileBytes(dir.Path("Orvelan/Games/3.txt")));
}
