#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// The archive tree of a run directory, without the program itself.
std::map<std::string, std::string> ArchiveTree(const TempDir& dir) {
  std::map<std::string, std::string> tree = ReadTree(dir.path());
  tree.erase(kProgramFileName);
  return tree;
}

std::vector<std::string> LinesStartingWith(const std::string& out, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : SplitConsoleLines(out)) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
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

}  // namespace
