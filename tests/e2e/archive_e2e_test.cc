#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/records.h"
#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
using After = ScriptedSite::After;

const std::string kRule(78, '-');

// One archived entry of the sample site, and what the archive must hold for it.
struct SampleEntry {
  int number;
  std::string extension;
  bool public_domain;
  std::string category;      // as the page shows it; empty: no category link
  std::string category_dir;  // as the archive names it (UTF-8)
  std::string title;         // as the source file holds it (Latin-1)
  std::string title_name;    // as the archive names it (UTF-8)

  std::string Link() const { return "files/" + std::to_string(number) + "." + extension; }

  std::string Page() const {
    return EntryPageResponse(category.empty() ? "" : "3>" + category, Link(), public_domain,
                             "; ID: " + std::to_string(number));
  }

  // Ends without a line end, so the host's close, not a race with it, ends the file.
  std::string Source() const {
    return "; ID: " + std::to_string(number) + "\n; Author: Ann\r\n; Title: " + title +
           "\n; Description: x: y\n;Date: 2001\nline\0six\ttab\n; Title: late"s;
  }

  std::string ArchivePath() const {
    const std::string language = extension == "orv" ? "Orvelan" : "Tessaric";
    return language + "/" + category_dir + "/" + std::to_string(number) + " - " + title_name +
           "." + extension;
  }

  std::string ArchiveContent() const {
    const std::string m = extension == "orv" ? ";" : "'";
    std::string content;
    if (!public_domain) {
      content = "\r\n" + m + " " + kRule + "\r\n" + m +
                " WARNING: This code has NOT been declared as Public Domain!\r\n" + m + " " +
                kRule + "\r\n\r\n";
    }
    return content + m + " ID: " + std::to_string(number) + "\r\n" + m + " Author: Ann\r\n" + m +
           " Title: " + title + "\r\n" + m + " Description: x: y\r\n;Date: 2001\r\nline\r\nsix\ttab\r\n; Title: late\r\n";
  }
};

// Entries 1 to 26: 4 and 5 are built-in skips, 13 has no code; the other 23
// are downloaded, so the ring of eight slots wraps twice.
std::vector<SampleEntry> SampleEntries() {
  static const char* const kCategories[][2] = {
      {"Games/Fun", "Games_Fun"}, {"Caf\xe9", "Caf\xc3\xa9"}, {"Sorting", "Sorting"}, {"", "Unknown Category"}};
  std::vector<SampleEntry> entries;
  for (int n = 1; n <= 26; ++n) {
    if (n == 4 || n == 5 || n == 13) continue;
    const auto& category = kCategories[n % 4];
    const std::string title = n % 5 == 0 ? "R\xe9sum\xe9 " + std::to_string(n) : "Sort: fast/" + std::to_string(n);
    const std::string title_name =
        n % 5 == 0 ? "R\xc3\xa9sum\xc3\xa9 " + std::to_string(n) : "Sort_ fast_" + std::to_string(n);
    entries.push_back({n, n % 2 == 0 ? "orv" : "tsq", n % 3 != 0, category[0], category[1], title,
                       title_name});
  }
  return entries;
}

// The index names one category, whose page names entry 26 last.
void AddIndex(ScriptedSite& site) {
  site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=3\">All</a>\n"));
  site.Route(kIndexPath + "?cat=3",
             HtmlPageResponse("<a href=codearcs.php?code=2>a</a>\n<a href=codearcs.php?code=26>b</a>\n"));
}

RunOptions PromptAnswered() {
  RunOptions options;
  options.input = "\n";
  return options;
}

// The archive tree of a run directory, without the program itself and the
// archive's records.
std::map<std::string, std::string> ArchiveTree(const TempDir& dir) {
  std::map<std::string, std::string> tree = ReadTree(dir.path());
  tree.erase(kProgramFileName);
  tree.erase(".archive-mirror.lock");
  tree.erase(kManifestName);
  tree.erase(kProvenanceName);
  return tree;
}

TEST(ArchiveEndToEnd, MirrorsBothLanguagesByteForByteAndSkipsThemNextRun) {
  const std::vector<SampleEntry> entries = SampleEntries();
  ASSERT_GE(entries.size(), 20u);
  ScriptedSite site;
  AddIndex(site);
  site.Route(EntryTarget(13), ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"}));
  std::map<std::string, std::string> expected_tree;
  for (const SampleEntry& e : entries) {
    site.Route(EntryTarget(e.number), e.Page());
    site.Route("/codearcs/" + e.Link(), "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + e.Source(),
               After::kFin);
    expected_tree[e.ArchivePath()] = e.ArchiveContent();
  }
  TempDir dir;

  const RunResult first = RunProgram(dir.path(), PromptAnswered());
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(ArchiveTree(dir), expected_tree);
  EXPECT_EQ(LinesStartingWith(first.out, "\tCategory: ").size(), entries.size());
  EXPECT_EQ(LinesStartingWith(first.out, "\tDescription: x: y").size(), entries.size());
  EXPECT_EQ(LinesStartingWith(first.out, "\tTitle: R\xc3\xa9sum\xc3\xa9 25").size(), 1u);
  EXPECT_TRUE(LinesStartingWith(first.out, "\tDate submitted: ").empty());
  const std::vector<std::string> waits = LinesStartingWith(first.out, "Waiting for thread #");
  ASSERT_EQ(waits.size(), 8u) << first.out;
  for (int slot = 0; slot < 8; ++slot) {
    EXPECT_EQ(waits[slot], "Waiting for thread #" + std::to_string(slot) + " to finish");
  }

  // The next run reads every archived entry back from its file name.
  const size_t requests_before = site.targets().size();
  const RunResult second = RunProgram(dir.path(), PromptAnswered());
  EXPECT_EQ(second.exit_status, 0) << second.err;
  const std::vector<std::string> targets = site.targets();
  const std::vector<std::string> second_targets(targets.begin() + static_cast<long>(requests_before),
                                                targets.end());
  for (const std::string& target : second_targets) {
    EXPECT_TRUE(target.rfind("/codearcs/codearcs.php", 0) == 0) << target;
  }
  EXPECT_EQ(std::count(second_targets.begin(), second_targets.end(), EntryTarget(13)), 1);
  EXPECT_TRUE(LinesStartingWith(second.out, "Waiting for thread #").empty());
  EXPECT_EQ(ArchiveTree(dir), expected_tree);
}

// Entries 1 to 10 of one category (4 and 5 are built-in skips); each
// download but 9's ends without a file, each for a reason of its own. Entry
// 9's title is too long for a file name as it stands.
class DownloadsWithoutAFile {
 public:
  static constexpr int kLast = 10;
  static constexpr int kNoConnection = 10;  // asked for last: the host stops listening first
  const std::string long_base = std::string(251, 'b');  // "BASE.orv" fits, "BASE - .orv" does not
  const std::string long_title = std::string(246, 'x') + "\xe9" + std::string(53, 'y');

  std::string Link(int n) const {
    if (n == 7) return "files/20.orv";  // archived already, as entry 20
    if (n == 8) return "files/" + long_base + ".orv";
    return "files/" + std::to_string(n) + ".orv";
  }

  std::string Good(int n) const {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n; Title: " +
           (n == 9 ? long_title : n == 7 ? "T20" : "T" + std::to_string(n));
  }

  // The first run's site: every source but 9's fails. Once every other
  // download has connected, the host stops listening and answers entry 10's
  // page, so that only entry 10's download cannot connect.
  void FirstSite(ScriptedSite& site) const {
    AddPages(site);
    site.Route("/codearcs/" + Link(1), PlainResponse("HTTP/1.1 404 Not Found", {}, "gone\n"),
               After::kKeepOpen);
    site.Route("/codearcs/" + Link(2), "", After::kFin);
    const std::string three = PlainResponse("HTTP/1.1 200 OK", {}, "; Title: T3\nabc\n");
    site.Route("/codearcs/" + Link(3), three.substr(0, three.size() - 2), After::kFin);
    for (int n : {6, 7, 8, 9}) site.Route("/codearcs/" + Link(n), Good(n), After::kFin);
    const std::string page = EntryPageResponse("1>Games", Link(kNoConnection), true, "x");
    site.Route(EntryTarget(kNoConnection), [&site, page](HostConnection& c, const std::string&) {
      // The index, the category page, the session and seven downloads.
      EXPECT_TRUE(site.host().WaitForConnections(10, std::chrono::seconds(30)));
      site.host().StopListening();
      return c.Send(page);
    });
  }

  // The second run's site: every source is served.
  void SecondSite(ScriptedSite& site) const {
    AddPages(site);
    site.Route(EntryTarget(kNoConnection), EntryPageResponse("1>Games", Link(kNoConnection), true, "x"));
    for (int n : {1, 2, 3, 6, 7, 8, 9, 10}) site.Route("/codearcs/" + Link(n), Good(n), After::kFin);
  }

 private:
  void AddPages(ScriptedSite& site) const {
    site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=1\">All</a>\n"));
    site.Route(kIndexPath + "?cat=1", HtmlPageResponse("<a href=codearcs.php?code=10>a</a>\n"));
    for (int n = 1; n < kNoConnection; ++n) {
      site.Route(EntryTarget(n), EntryPageResponse("1>Games", Link(n), true, "x"));
    }
  }
};

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ArchiveEndToEnd, EveryDownloadWithoutAFileSaysWhyAndIsAskedForAgain) {
  const DownloadsWithoutAFile sample;
  TempDir dir;
  const std::string games = dir.Path("Orvelan/Games");
  ASSERT_EQ(std::system(("mkdir -p '" + games + "/6.orv'").c_str()), 0);  // in the way of a temporary file
  ASSERT_TRUE(WriteFileBytes(games + "/20 - T20.orv", "kept"));
  const std::string long_name = "Orvelan/Games/9 - " + std::string(246, 'x') + ".orv";  // 254 bytes
  const std::string long_content = "; Title: " + sample.long_title + "\r\n";

  RunResult first;
  {
    ScriptedSite site;
    sample.FirstSite(site);
    first = RunProgram(dir.path(), PromptAnswered());
  }
  EXPECT_EQ(first.exit_status, 1) << first.err;
  EXPECT_EQ(Sorted(LinesStartingWith(first.out, "\tNot archived: ")),
            Sorted({"\tNot archived: 1.orv (status 404)", "\tNot archived: 2.orv (no answer)",
                    "\tNot archived: 3.orv (cut short)", "\tNot archived: 6.orv (cannot write: is a directory)",
                    "\tNot archived: 20.orv (name taken)",
                    "\tNot archived: " + sample.long_base + ".orv (cannot rename)",
                    "\tNot archived: 10.orv (no connection)"}))
      << first.out;
  EXPECT_EQ(ArchiveFiles(dir.path()),
            (std::map<std::string, std::string>{{"Orvelan/Games/20 - T20.orv", "kept"},
                                                {long_name, long_content}}));

  // Every entry without a file is asked for again; entry 9 reads back from its name.
  ASSERT_EQ(std::system(("rmdir '" + games + "/6.orv'").c_str()), 0);
  ScriptedSite site;
  sample.SecondSite(site);
  const RunResult second = RunProgram(dir.path(), PromptAnswered());
  EXPECT_EQ(second.exit_status, 1) << second.err;
  std::vector<std::string> requested;
  for (const std::string& line : LinesStartingWith(second.out, "Requesting Code Archives entry #")) {
    requested.push_back(line.substr(line.find('#') + 1));
  }
  EXPECT_EQ(requested, (std::vector<std::string>{"1...", "2...", "3...", "6...", "7...", "8...", "10..."}));
  EXPECT_EQ(Sorted(LinesStartingWith(second.out, "\tNot archived: ")),
            Sorted({"\tNot archived: 20.orv (name taken)",
                    "\tNot archived: " + sample.long_base + ".orv (cannot rename)"}))
      << second.out;
  std::map<std::string, std::string> expected = {{"Orvelan/Games/20 - T20.orv", "kept"},
                                                 {long_name, long_content}};
  for (int n : {1, 2, 3, 6, 10}) {
    const std::string number = std::to_string(n);
    expected["Orvelan/Games/" + number + " - T" + number + ".orv"] = "; Title: T" + number + "\r\n";
  }
  EXPECT_EQ(ArchiveFiles(dir.path()), expected);
}

}  // namespace
