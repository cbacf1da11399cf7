// What a whole run comes to: its closing summary line and its exit status,
// and the lock that keeps a second run off an archive in use. One row, one run.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>

#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_host.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using After = ScriptedSite::After;

std::string SourceTarget(int n) { return "/codearcs/files/" + std::to_string(n) + ".orv"; }

std::string Entry(int n) {
  return EntryPageResponse("2>Tools", "files/" + std::to_string(n) + ".orv", true,
                           "; Title: T" + std::to_string(n));
}

// Entries 1 to 7: 1, 6 and 7 have code, 2 is missing, 3 has none, 4 and 5
// are built-in skips. Routes added before these answer first.
void AddSite(ScriptedSite& site) {
  site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
  site.Route(kIndexPath + "?cat=2", HtmlPageResponse("<a href=codearcs.php?code=7>last</a>\n"));
  site.Route(EntryTarget(2), PlainResponse("HTTP/1.1 404 Not Found", {}, "missing\n"));
  site.Route(EntryTarget(3), ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"}));
  for (int n : {1, 6, 7}) {
    site.Route(EntryTarget(n), Entry(n));
    site.Route(SourceTarget(n),
               PlainResponse("HTTP/1.1 200 OK", {}, "; Title: T" + std::to_string(n) + "\n"),
               After::kFin);
  }
}

std::map<std::string, std::string> Archived(const std::vector<int>& entries) {
  std::map<std::string, std::string> files;
  for (int n : entries) {
    const std::string number = std::to_string(n);
    files["Orvelan/Tools/" + number + " - T" + number + ".orv"] =
        "; Title: T" + number + "\r\n\r\n";
  }
  return files;
}

std::string Summary(int archived, int not_archived, int no_code, int missing, int lost) {
  return "Run summary: " + std::to_string(archived) + " archived, " + std::to_string(not_archived) +
         " not archived, " + std::to_string(no_code) + " without code, " +
         std::to_string(missing) + " missing, " + std::to_string(lost) +
         " lost to a dropped connection, 0 refused by a busy host";
}

RunOptions PromptAnswered() {
  RunOptions options;
  options.input = "\n";
  return options;
}

enum class Setup {
  kHost,             // the site answers
  kNoHost,           // nothing listens
  kArchiveInUse,     // another run holds the archive while this one starts
  kAfterKilledRun,   // a run that held the archive was killed with SIGKILL
  kReadOnlyArchive,  // the archive directory cannot take the lock file
};

struct Case {
  const char* name;
  Setup setup;
  void (*change)(ScriptedSite&);  // routes that answer before the site's own
  int status;
  const char* closing;        // the line before the summary
  std::string summary;        // none: the run prints nothing
  std::vector<int> archived;  // the archive afterwards
};

// Holds a first run inside its request for entry 1 while a second run starts
// over the same archive, then lets the first one finish. Adds the site;
// returns the second run.
RunResult RunWhileArchiveInUse(ScriptedSite& site, const std::string& program,
                               const std::string& dir) {
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  site.Route(EntryTarget(1), [&inside, released](HostConnection& c, const std::string&) {
    inside.set_value();
    released.wait_for(60s);  // bounds a failed test only
    return c.Send(Entry(1));
  });
  AddSite(site);
  auto first = std::async(std::launch::async,
                          [&] { return RunCommand({program}, dir, PromptAnswered()); });
  EXPECT_EQ(inside.get_future().wait_for(60s), std::future_status::ready);
  const size_t requests = site.targets().size();
  const int connections = site.connections();
  RunResult second = RunCommand({program}, dir, PromptAnswered());
  EXPECT_EQ(site.targets().size(), requests) << "the second run requested something";
  EXPECT_EQ(site.connections(), connections);
  release.set_value();

  const RunResult held = first.get();
  EXPECT_EQ(held.exit_status, 0) << held.err;
  EXPECT_EQ(LinesStartingWith(held.out, "Run summary: "),
            std::vector<std::string>{Summary(3, 0, 1, 1, 0)})
      << held.out;
  EXPECT_TRUE(LinesStartingWith(held.out, "\tNot archived: ").empty()) << held.out;
  return second;
}

// Kills a run once it is inside its request for entry 1, which the host
// answers only in part; the next request for entry 1 is answered whole.
// Adds the site.
void KillARunHoldingTheArchive(ScriptedSite& site, const std::string& program,
                               const std::string& dir) {
  site.Route(EntryTarget(1), [](HostConnection& c, const std::string&) {
    c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\nheld\n");
    c.WaitForPeerClose(60s);
    return false;
  });
  AddSite(site);
  RunOptions kill = PromptAnswered();
  kill.kill_on_output = "FLUSH: held";
  const RunResult killed = RunCommand({program}, dir, kill);
  EXPECT_TRUE(killed.killed) << killed.out;
}

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  TempDir dir;
  const std::optional<std::string> program = CopyProgram(dir.path());
  ASSERT_TRUE(program);
  std::optional<ScriptedSite> site;
  if (c.setup != Setup::kNoHost) site.emplace();
  if (c.change) c.change(*site);

  RunResult run;
  if (c.setup == Setup::kArchiveInUse) {
    run = RunWhileArchiveInUse(*site, *program, dir.path());
  } else {
    if (c.setup == Setup::kAfterKilledRun) {
      KillARunHoldingTheArchive(*site, *program, dir.path());
    } else if (site) {
      AddSite(*site);
    }
    // The test runs in a mount namespace of its own.
    const bool read_only =
        c.setup == Setup::kReadOnlyArchive &&
        mount(dir.path().c_str(), dir.path().c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        mount(nullptr, dir.path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    EXPECT_EQ(read_only, c.setup == Setup::kReadOnlyArchive);
    run = RunCommand({*program}, dir.path(), PromptAnswered());
    if (c.setup == Setup::kReadOnlyArchive) umount(dir.path().c_str());
  }

  EXPECT_EQ(run.exit_status, c.status) << run.err;
  if (c.summary.empty()) {
    char absolute[PATH_MAX];
    ASSERT_NE(realpath(dir.path().c_str(), absolute), nullptr);
    EXPECT_EQ(run.err, std::string("archive-mirror: another run is using the archive in ") +
                           absolute + "\n");
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = SplitConsoleLines(run.out);
    ASSERT_GE(lines.size(), 5u) << run.out;
    const std::vector<std::string> end = {c.closing, "", c.summary, "",
                                          "Press Return/Enter to exit..."};
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), end) << run.out;
  }
  EXPECT_EQ(ArchiveFiles(dir.path()), Archived(c.archived));
}

}  // namespace

TEST(RunOutcome, SummaryAndExitStatusSayWhatTheRunCameTo) {
  static const Case cases[] = {
      {"a host that answers everything", Setup::kHost, nullptr, 0, "Closing session...",
       Summary(3, 0, 1, 1, 0), {1, 6, 7}},
      {"one source answered 500", Setup::kHost,
       [](ScriptedSite& s) {
         s.Route(SourceTarget(6), PlainResponse("HTTP/1.1 500 Internal Server Error", {}, "failed\n"),
                 After::kFin);
       },
       1, "Closing session...", Summary(2, 1, 1, 1, 0), {1, 7}},
      // "BASE.orv" fits in a name, "BASE - T6.orv" does not.
      {"a source whose archive name cannot be made", Setup::kHost,
       [](ScriptedSite& s) {
         const std::string link = "files/" + std::string(251, 'b') + ".orv";
         s.Route(EntryTarget(6), EntryPageResponse("2>Tools", link, true, "; Title: T6"));
         s.Route("/codearcs/" + link, PlainResponse("HTTP/1.1 200 OK", {}, "; Title: T6\n"),
                 After::kFin);
       },
       1, "Closing session...", Summary(2, 1, 1, 1, 0), {1, 7}},
      {"an entry page cut off by the host's close", Setup::kHost,
       [](ScriptedSite& s) { s.Route(EntryTarget(6), Entry(6).substr(0, 80), After::kFin); }, 1,
       "Closing session...", Summary(2, 0, 1, 1, 1), {1, 7}},
      {"no host listening", Setup::kNoHost, nullptr, 3, "Session failed", Summary(0, 0, 0, 0, 0),
       {}},
      {"an index page without category links", Setup::kHost,
       [](ScriptedSite& s) { s.Route(kIndexPath, HtmlPageResponse("<p>No categories</p>\n")); }, 3,
       "Closing session...", Summary(0, 0, 0, 0, 0), {}},
      {"another run holds the archive", Setup::kArchiveInUse, nullptr, 4, "", "", {1, 6, 7}},
      {"a run holding the archive was killed", Setup::kAfterKilledRun, nullptr, 0,
       "Closing session...", Summary(3, 0, 1, 1, 0), {1, 6, 7}},
      {"a read-only archive directory", Setup::kReadOnlyArchive, nullptr, 1, "Closing session...",
       Summary(0, 3, 1, 1, 0), {}},
  };
  for (const Case& c : cases) RunCase(c);
}
