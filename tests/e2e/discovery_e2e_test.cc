// A whole run of the program against a scripted site: discovery finds the
// highest entry number on the category pages, and the built-in numbers and
// the files already in the archive are not requested again.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/records.h"
#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

// Runs the program once against a small scripted site, over an archive that already holds three
// files, and checks the announced range, the entry pages requested and the final tree. The index
// leads to two category pages, whose links set the upper end; each entry page then leads to its
// source file. EntryPage and SourceFile build the answers for a given number. The routes and old
// files must be in place before RunProgram, as the run reads both.
std::string EntryPage(int number) {
  return ChunkedResponse(
      "HTTP/1.1 200 OK", {"Content-Type: text/html"},
      {"<html><body>\r\n" + kCategoryLink + "1>Games</a><br>\r\n",
       "<a href=\"files/" + std::to_string(number) + ".orv\">Download source code</a><br>\r\n",
       "<p>" + kPublicDomain + "</p>\r\n",
       "</body></html>\r\n"});
}

// Neither a length nor chunks mark the end of this body, so its route must close the connection
// after it. The title becomes part of the file name: 3 gives "3 - Entry 3.orv".
std::string SourceFile(int number) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n; Title: Entry " +
         std::to_string(number) + "\r\n; ID: " + std::to_string(number) + "\r\nPRINT 1\r\n";
}

TEST(DiscoveryRun, RequestsUpToTheHighestNumberFoundExceptBuiltInAndArchivedEntries) {
  ScriptedSite site;
  using After = ScriptedSite::After;
  site.Route(kIndexPath,
             BarePageResponse("<ul>\n<li><a href=\"codearcs.php?cat=1\">Games</a>\n"
                              "<li><a href=\"codearcs.php?cat=2\">Tools</a>\n</ul>\n"),
             After::kFin);
  // Category 2 holds the newest entry; each page's last entry link counts.
  site.Route(kIndexPath + "?cat=1",
             BarePageResponse("<a href=codearcs.php?code=6>Six</a>\n"
                              "<a href=codearcs.php?code=3>Three</a>\n"),
             After::kFin);
  // The last links are 3 and 9, so the range ends at 9. Entries 1 and 8 have no link on either
  // page and are requested all the same.
  site.Route(kIndexPath + "?cat=2",
             BarePageResponse("<a href=codearcs.php?code=2>Two</a>\n"
                              "<a href=codearcs.php?code=9>Nine</a>\n"),
             After::kFin);
  // Numbers 10 to 12 are served too, so a request past the range would be answered and show up in
  // the list compared below.
  for (int i = 1; i <= 12; ++i) {
    site.Route(EntryTarget(i), EntryPage(i));
    site.Route("/codearcs/files/" + std::to_string(i) + ".orv", SourceFile(i), After::kFin);
  }

  TempDir dir;
  // 4 and 5 are built-in missing entries; 2 and 7 are archived already, and
  // "08" is not the number 8.
  for (const char* name : {"Orvelan/Games/2 - Two.orv", "Tessaric/Tools/7 - Seven.TSQ",
                           "Orvelan/Games/08 - Leading zero.orv"}) {
    // Entry 7 lies in another folder with another extension than the site would give it, so it is
    // the number that marks it as archived.
    ASSERT_TRUE(WriteFileBytes(dir.Path(name), "old\r\n")) << name;
  }
  RunOptions options;
  options.input = "\n";
  RunResult run = RunProgram(dir.path(), options);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

  std::vector<std::string> lines = SplitConsoleLines(run.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Requesting entries from #1 to #9, skipping missing/already downloaded "
                      "entries..."),
            lines.end())
      << run.out;
  std::vector<std::string> entries_requested;
  for (const std::string& target : site.targets()) {
    if (target.rfind(kEntryPrefix, 0) == 0) {
      entries_requested.push_back(target.substr(kEntryPrefix.size()));
    }
  }
  // These are 1 to 9 without 4 and 5 (built in) and without 2 and 7 (archived); order and repeats
  // count too.
  EXPECT_EQ(entries_requested, (std::vector<std::string>{"1", "3", "6", "8", "9"})) << run.out;
  EXPECT_EQ(ListTree(dir.path()), (std::vector<std::string>{
                                      ".archive-mirror.lock",
                                      "Orvelan/",
                                      "Orvelan/Games/",
                                      "Orvelan/Games/08 - Leading zero.orv",
                                      "Orvelan/Games/1 - Entry 1.orv",
                                      "Orvelan/Games/2 - Two.orv",
                                      "Orvelan/Games/3 - Entry 3.orv",
                                      "Orvelan/Games/6 - Entry 6.orv",
                                      "Orvelan/Games/8 - Entry 8.orv",
                                      "Orvelan/Games/9 - Entry 9.orv",
                                      "Tessaric/",
                                      "Tessaric/Tools/",
                                      "Tessaric/Tools/7 - Seven.TSQ",
                                      kProgramFileName,
                                      kManifestName,
                                      kProvenanceName,
                                  }));
  // The listing compares names only; the old text shows that the file was not rewritten.
  EXPECT_EQ(ReadFileBytes(dir.Path("Orvelan/Games/2 - Two.orv")), "old\r\n");
}

}  // namespace
