/*
 * Runs the built program as a child process and checks what it leaves behind: console lines, exit
 * status, standard error, archived files and the requests the host saw. Where a test has a site,
 * its routes are set before the program starts, because the program asks for pages as soon as it
 * runs. The index routes lead it to the latest entry number, and entry pages lead on to source
 * files. The later tests take away the host, the end of the input line or the reader of the
 * output, and check how the run stops.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_host.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

// The page only links to the source by a relative path; the source needs its own route under
// /codearcs/files/. Category, number and title come back in the archive path: Entry(1, "orv",
// true) ends up as "Orvelan/Tools/1 - T1.orv".
std::string Entry(int number, const std::string& ext, bool public_domain) {
  const std::string n = std::to_string(number);
  return EntryPageResponse("2>Tools", "files/" + n + "." + ext, public_domain, "; Title: T" + n);
}

// A small site: one category whose page names entry `last` as the latest.
void AddIndex(ScriptedSite& site, int last = 9) {
  // The index page gives only the category link. The program follows it to ?cat=2, where the code=
  // number becomes the upper end of the range it requests.
  site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
  site.Route(kIndexPath + "?cat=2",
             HtmlPageResponse("<a href=codearcs.php?code=" + std::to_string(last) + ">last</a>\n"));
}

RunOptions Input(std::string input) {
  RunOptions options;
  options.input = std::move(input);
  return options;
}

}  // namespace

TEST(RunEndToEnd, ReportsEachOutcomeReopensAfterADropAndWaitsForWorkers) {
  ScriptedSite site;
  AddIndex(site);
  site.Route(EntryTarget(1), Entry(1, "orv", true));
  // The expected lines below show "missing" and the empty line flushed, but not "rest".
  site.Route(EntryTarget(2), PlainResponse("HTTP/1.1 404 Not Found", {}, "missing\n\nrest"));
  site.Route(EntryTarget(3), ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"}));
  site.Route(EntryTarget(6), Entry(6, "tsq", false));
  // Cut after 80 bytes and then closed, so the program reports a dropped connection, opens a new
  // session and goes on with entry 8 without asking for 7 again.
  site.Route(EntryTarget(7), Entry(7, "orv", true).substr(0, 80), ScriptedSite::After::kFin);
  site.Route(EntryTarget(8), Entry(8, "orv", false));
  site.Route(EntryTarget(9), Entry(9, "tsq", true));
  // Entry 7 has no source here because its page never arrives whole. The four sources match the
  // four threads the run waits for, and the extensions must agree with the entry pages above.
  for (int n : {1, 6, 8, 9}) {
    const std::string ext = n == 6 || n == 9 ? "tsq" : "orv";
    site.Route("/codearcs/files/" + std::to_string(n) + "." + ext,
               PlainResponse("HTTP/1.1 200 OK", {}, "; Title: T" + std::to_string(n) + "\n"),
               ScriptedSite::After::kFin);
  }
  // Started from another directory: the archive still goes beside the program.
  TempDir dir, elsewhere;
  const std::optional<std::string> program = CopyProgram(dir.path());
  ASSERT_TRUE(program);
  RunResult run = RunCommand({*program}, elsewhere.path(), Input("\n"));
  // Four entries are archived, but losing entry 7 is enough to make the status 1.
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ListTree(elsewhere.path()).empty());
  const std::vector<std::string> expected = {
      "Finding latest Code Archives entry from category pages...",
      "\tChecking http://" TEST_ARCHIVE_HOST "/codearcs/codearcs.php?cat=2",
      "Requesting entries from #1 to #9, skipping missing/already downloaded entries...",
      "Creating new TCP session...",
      "Requesting Code Archives entry #1...",
      "Requesting Code Archives entry #2...",
      "FLUSH: missing",
      "FLUSH: ",
      "\t\tURL doesn't exist for #2",
      "Requesting Code Archives entry #3...",
      "\t\tNo code entry #3",
      "Requesting Code Archives entry #6...",
      "Requesting Code Archives entry #7...",
      "Connection dropped",
      "Closing session...",
      "Creating new TCP session...",
      "Requesting Code Archives entry #8...",
      "Requesting Code Archives entry #9...",
      "Waiting for thread #0 to finish",
      "Waiting for thread #1 to finish",
      "Waiting for thread #2 to finish",
      "Waiting for thread #3 to finish",
      "Closing session...",
      "Press Return/Enter to exit...",
  };
  // This list has no blank lines and no summary line; the next test compares those through
  // SplitConsoleLines.
  EXPECT_EQ(MainLines(run.out), expected) << run.out;
  const auto files = ReadTree(dir.path());
  EXPECT_EQ(files.count("Orvelan/Tools/1 - T1.orv"), 1u);
  EXPECT_EQ(files.count("Tessaric/Tools/6 - T6.tsq"), 1u);
  EXPECT_EQ(files.count("Orvelan/Tools/8 - T8.orv"), 1u);
  EXPECT_EQ(files.count("Tessaric/Tools/9 - T9.tsq"), 1u);
  const auto targets = site.targets();
  for (int skipped : {4, 5}) {
    EXPECT_EQ(std::count(targets.begin(), targets.end(), EntryTarget(skipped)), 0);
  }
}

// Each entry's response is followed by the host's close, which the program
// meets with the response's last byte. The third close comes after the host
// has stopped listening, so the re-open fails; the run goes on without a
// session to its end.
TEST(RunEndToEnd, ReportsEachOutcomeBeforeTheDropAndGoesOnWithoutASessionAfterAFailedReopen) {
  ScriptedSite site;
  // With 4 and 5 skipped, a last entry of 7 leaves exactly 6 and 7 to be lost after the failed
  // re-open.
  AddIndex(site, 7);
  const std::string no_code = ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"});
  site.Route(EntryTarget(1), no_code, ScriptedSite::After::kFin);
  site.Route(EntryTarget(2), PlainResponse("HTTP/1.1 404 Not Found", {}, "missing\n"),
             ScriptedSite::After::kFin);
  // Listening must stop before the reply goes out, or the program could see the close and
  // reconnect in time. Returning false ends the connection.
  site.Route(EntryTarget(3), [&site, no_code](HostConnection& c, const std::string&) {
    site.host().StopListening();
    c.SendThenFin(no_code);
    return false;
  });
  TempDir dir;
  const RunResult run = RunProgram(dir.path(), Input("\n"));
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  // A dropped connection's lines, its close's and its re-open's.
  const std::vector<std::string> dropped = {"", "Connection dropped", "",
                                            "", "Closing session...",
                                            "", "Creating new TCP session...", ""};
  std::vector<std::string> expected = {
      "",
      "Finding latest Code Archives entry from category pages...",
      "",
      "\tChecking http://" TEST_ARCHIVE_HOST "/codearcs/codearcs.php?cat=2",
      "",
      "Requesting entries from #1 to #7, skipping missing/already downloaded entries...",
      "",
      "Creating new TCP session...",
      "",
      "",
      "Requesting Code Archives entry #1...",
      "",
      "\t\tNo code entry #1"};
  auto add = [&expected](const std::vector<std::string>& lines) {
    expected.insert(expected.end(), lines.begin(), lines.end());
  };
  add(dropped);
  add({"", "Requesting Code Archives entry #2...", "FLUSH: missing", "FLUSH: ", "",
       "\t\tURL doesn't exist for #2"});
  add(dropped);
  add({"", "Requesting Code Archives entry #3...", "", "\t\tNo code entry #3"});
  add(dropped);
  // Entries 1 to 3 were answered in full before their drops, so they count by their answers: 1 and
  // 3 without code, 2 missing. Entries 6 and 7 are announced but never reach the host, which makes
  // them the 2 lost.
  add({std::string("Couldn't connect to server ") + kLoopbackName,
       "", "Requesting Code Archives entry #6...",
       "", "Requesting Code Archives entry #7...",
       "", "Run summary: 0 archived, 0 not archived, 2 without code, 1 missing, "
           "2 lost to a dropped connection, 0 refused by a busy host",
       "", "Press Return/Enter to exit..."});
  EXPECT_EQ(SplitConsoleLines(run.out), expected) << run.out;
  EXPECT_EQ(site.targets(), (std::vector<std::string>{kIndexPath, kIndexPath + "?cat=2",
                                                      EntryTarget(1), EntryTarget(2),
                                                      EntryTarget(3)}));
  // Three sessions carried one entry each and the two index pages took the other two connections;
  // the refused re-open is not counted.
  EXPECT_EQ(site.connections(), 5);
}

TEST(RunEndToEnd, NoHostMeansNoEntriesAndSessionFailed) {
  TempDir dir;
  // With no site the latest entry stays 0, hence the range "#1 to #0", yet the session is still
  // tried and its failure sets the status.
  RunResult run = RunProgram(dir.path(), Input("anything\n"));
  EXPECT_EQ(run.exit_status, 3);
  const std::vector<std::string> main = MainLines(run.out);
  ASSERT_GE(main.size(), 5u) << run.out;
  EXPECT_EQ(main[1], "Requesting entries from #1 to #0, skipping missing/already downloaded entries...");
  EXPECT_EQ(main[2], "Creating new TCP session...");
  EXPECT_EQ(main[3], std::string("Couldn't connect to server ") + kLoopbackName);
  EXPECT_EQ(main[4], "Session failed");
  EXPECT_EQ(SplitConsoleLines(run.out).back(), "Press Return/Enter to exit...");
}

TEST(RunEndToEnd, StandardInputEndingAtThePromptIsAFatalStop) {
  ScriptedSite site;
  AddIndex(site);
  TempDir dir;
  RunResult run = RunProgram(dir.path(), Input("no line feed"));
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(run.err, "Error reading from stream");
  EXPECT_EQ(SplitConsoleLines(run.out).back(), "Press Return/Enter to exit...");
}

TEST(RunEndToEnd, AFailedConsoleWriteIsAFatalStop) {
  TempDir dir;
  // The script below gets this path as $0. It waits for the pipe's reader to end, since earlier
  // writes could still land in the pipe's buffer, and exec then puts the program in the shell's
  // place so that the status is the program's own.
  const std::optional<std::string> program = CopyProgram(dir.path());
  ASSERT_TRUE(program);
  // Standard output is a pipe whose reader has ended before the program starts.
  RunResult run = RunCommand(
      {"/bin/bash", "-c", "exec 3> >(true); wait $!; exec \"$0\" </dev/null >&3 3>&-", *program});
  // A status of 255 also shows that the failed write came back as an error, and that SIGPIPE did
  // not kill the program.
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(run.err, "Error writing to stream");
}
