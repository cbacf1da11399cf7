// Whole runs against a host that answers pipelined entry requests in order,
// each beside a run against the same host answering with "HTTP/1.0" status
// lines, which keeps the program to one request at a time: the two consoles
// must be the same, whatever the host does to its connections.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/entry_page.h"
#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_host.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

// What the host does with the session's connections.
struct Script {
  int last = 24;
  int close_after = 0;           // ends each connection with its n-th answer (0: never)
  std::set<int> cut;             // pages cut short (then closed) the first time they are asked
  std::set<int> announce_close;  // pages that say "Connection: close"; the program must close
  std::set<int> end_after;       // pages after which the host ends the connection, the first time
  std::map<int, std::string> responses;  // answers other than the entry's page
};

// One entry request as the host read it.
struct Seen {
  int connection;  // 1 for the first session connection
  int entry;
  size_t outstanding;  // unanswered requests on the connection, this one included
};

const std::string kCategoryPath = kIndexPath + "?cat=2";
const std::string kSourcePrefix = "/codearcs/files/";

class Site {
 public:
  Site(Script script, bool http11) : script_(std::move(script)), http11_(http11) {
    host_.Serve([this](HostConnection& c) { Serve(c); });
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::string Page(int n, bool close) const {
    auto special = script_.responses.find(n);
    std::string page = special != script_.responses.end()
                           ? special->second
                           : EntryPageResponse("2>Tools", kSourcePrefix.substr(10) + std::to_string(n) + ".orv",
                                               n % 2 == 0, "; Title: T" + std::to_string(n));
    if (close) page.insert(page.find("\r\n") + 2, "Connection: close\r\n");
    return http11_ ? page : "HTTP/1.0" + page.substr(8);
  }

  void Serve(HostConnection& c) {
    int connection = 0;
    int answered = 0;
    while (std::optional<std::string> head = c.ReadRequest()) {
      const std::string target = HostConnection::RequestTarget(*head);
      if (target == kIndexPath) {
        c.SendThenFin(HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
        return;
      }
      if (target == kCategoryPath) {
        c.SendThenFin(HtmlPageResponse("<a href=codearcs.php?code=" + std::to_string(script_.last) +
                                       ">last</a>\n"));
        return;
      }
      if (target.starts_with(kSourcePrefix)) {
        const std::string n = target.substr(kSourcePrefix.size(), target.find('.') - kSourcePrefix.size());
        c.SendThenFin(PlainResponse("HTTP/1.1 200 OK", {}, "; Title: T" + n + "\n"));
        return;
      }
      const int n = std::stoi(target.substr(kEntryPrefix.size()));
      bool first_time;
      {
        std::lock_guard lock(mutex_);
        if (connection == 0) connection = ++connections_;
        seen_.push_back({connection, n, 1 + c.PendingRequests()});
        first_time = asked_.insert(n).second;
      }
      const bool close = script_.announce_close.count(n) != 0;
      const std::string page = Page(n, close);
      if (script_.cut.count(n) && first_time) {
        c.SendThenFin(page.substr(0, page.size() / 2));
        return;
      }
      if (script_.end_after.count(n) && first_time) {
        c.SendThenFin(page);
        return;
      }
      if (close) {
        // The program ends the connection: the host waits for that.
        c.Send(page);
        c.WaitForPeerClose(10s);
        return;
      }
      if (++answered == script_.close_after) {
        c.SendThenFin(page);
        return;
      }
      c.Send(page);
    }
  }

  const Script script_;
  const bool http11_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;  // protected by mutex_
  std::set<int> asked_;     // protected by mutex_
  int connections_ = 0;     // protected by mutex_
  ScriptedHost host_;       // last: its threads stop before the rest goes
};

struct SiteRun {
  std::vector<std::string> main;  // the main thread's console lines
  std::vector<std::string> archived;
  std::vector<Seen> seen;
};

// Runs the program against the script's host; entry 9 is archived before.
SiteRun RunAgainst(const Script& script, bool http11) {
  Site site(script, http11);
  TempDir dir;
  std::filesystem::create_directories(dir.Path("Orvelan/Tools"));
  std::ofstream(dir.Path("Orvelan/Tools/9 - T9.orv")) << "; Title: T9\r\n";
  RunOptions options;
  options.input = "\n";
  const RunResult result = RunProgram(dir.path(), options);
  // A page cut short loses its entry for this run.
  EXPECT_EQ(result.exit_status, script.cut.empty() ? 0 : 1) << result.err;
  SiteRun run{MainLines(result.out), {}, site.seen()};
  for (const auto& [path, bytes] : ArchiveFiles(dir.path())) run.archived.push_back(path);
  return run;
}

size_t MostOutstanding(const std::vector<Seen>& seen, int from_connection, int to_connection = 1 << 30) {
  size_t most = 0;
  for (const Seen& s : seen) {
    if (s.connection >= from_connection && s.connection <= to_connection) most = std::max(most, s.outstanding);
  }
  return most;
}

// Runs the script pipelined and one request at a time: the consoles and the
// archives are the same, each connection's first request goes alone, and
// the window is never exceeded. Returns the pipelined run.
SiteRun RunBoth(const Script& script) {
  const SiteRun one_at_a_time = RunAgainst(script, /*http11=*/false);
  const SiteRun pipelined = RunAgainst(script, /*http11=*/true);
  EXPECT_EQ(pipelined.main, one_at_a_time.main);
  EXPECT_EQ(pipelined.archived, one_at_a_time.archived);
  EXPECT_EQ(MostOutstanding(one_at_a_time.seen, 1), 1u);
  EXPECT_LE(MostOutstanding(pipelined.seen, 1), kPipelineWindow);
  int connection = 0;
  for (const Seen& s : pipelined.seen) {
    if (s.connection != connection) {
      EXPECT_EQ(s.outstanding, 1u) << "first on connection " << s.connection;
    }
    connection = s.connection;
  }
  return pipelined;
}

int Connections(const std::vector<Seen>& seen) { return seen.empty() ? 0 : seen.back().connection; }

}  // namespace

TEST(Pipelining, TheConsoleIsThatOfARunOneRequestAtATime) {
  Script script;
  script.responses[2] = PlainResponse("HTTP/1.1 404 Not Found", {}, "missing\n\nrest");
  script.responses[3] = ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"});
  script.cut = {13};
  script.announce_close = {18};
  const SiteRun run = RunBoth(script);
  // The window fills once the first answer is in, and requests overlap on
  // every connection.
  EXPECT_EQ(MostOutstanding(run.seen, 1, 1), kPipelineWindow);
  ASSERT_EQ(Connections(run.seen), 3);
  EXPECT_GT(MostOutstanding(run.seen, 3), 1u);
  // Entries 4 and 5 are skipped by the built-in list, 9 by the archive.
  const std::vector<std::string> expected_archive = [] {
    std::vector<std::string> names;
    for (int n = 1; n <= 24; ++n) {
      if (n == 2 || n == 3 || n == 4 || n == 5 || n == 13) continue;
      names.push_back("Orvelan/Tools/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv");
    }
    std::sort(names.begin(), names.end());
    return names;
  }();
  EXPECT_EQ(run.archived, expected_archive);
  const auto drops = std::count(run.main.begin(), run.main.end(), "Connection dropped");
  EXPECT_EQ(drops, 2);
}

// The host ends every connection with its k-th answer, with later requests in
// flight on the first: those go out again on the next connection, and from
// then on no connection is sent more than k requests; a host that ends one
// within its first three pipelined answers gets one request at a time.
TEST(Pipelining, AHostThatEndsEachConnectionAfterKAnswers) {
  static const struct {
    int k;
    bool overlap_later;  // requests still overlap after the first connection
  } cases[] = {{1, false}, {4, false}, {5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("k = " + std::to_string(c.k));
    Script script;
    script.close_after = c.k;
    const SiteRun run = RunBoth(script);
    // The j-th request a later connection reads has at most k - j behind it.
    std::map<int, size_t> read;
    for (const Seen& s : run.seen) {
      const size_t j = ++read[s.connection];
      if (s.connection > 1) {
        EXPECT_LE(s.outstanding + j, static_cast<size_t>(c.k) + 1) << s.entry;
      }
    }
    if (c.k > 1) {
      EXPECT_GT(MostOutstanding(run.seen, 1, 1), 1u);
    }
    EXPECT_EQ(MostOutstanding(run.seen, 2) > 1, c.overlap_later);
  }
}

// An answer without framing ends with its connection, early in the window:
// that end is no limit of the host's, and requests go on overlapping.
TEST(Pipelining, AnAnswerThatEndsWithItsConnectionSetsNoLimit) {
  Script script;
  script.responses[3] = "HTTP/1.1 404 Not Found\r\n\r\nmissing\n";
  script.end_after = {3};
  const SiteRun run = RunBoth(script);
  ASSERT_EQ(Connections(run.seen), 2);
  EXPECT_EQ(MostOutstanding(run.seen, 2), kPipelineWindow);
}

// A page cut short with later requests in flight loses that entry alone, as
// one at a time; a second such cut puts the run on one request at a time.
TEST(Pipelining, APageCutShortInTheMiddleOfTheWindow) {
  static const struct {
    std::set<int> cut;
    bool overlap_after;  // requests overlap on the connection after the last cut
  } cases[] = {{{10}, true}, {{10, 17}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("cuts: " + std::to_string(c.cut.size()));
    Script script;
    script.cut = c.cut;
    const SiteRun run = RunBoth(script);
    const int after = static_cast<int>(c.cut.size()) + 1;
    ASSERT_EQ(Connections(run.seen), after);
    EXPECT_GT(MostOutstanding(run.seen, 1, 1), 1u);
    EXPECT_EQ(MostOutstanding(run.seen, after) > 1, c.overlap_after);
    for (int n : c.cut) {
      const std::string name = "Orvelan/Tools/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv";
      EXPECT_EQ(std::count(run.archived.begin(), run.archived.end(), name), 0);
    }
  }
}
