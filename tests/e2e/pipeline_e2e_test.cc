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
#include <optional>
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
  std::set<int> interim;         // pages that come after a "100 Continue"
  // Each connection's answers say "Keep-Alive: timeout=5, max=" with how many
  // more it answers; its n-th says "Connection: close" and ends it (0: none).
  int keep_alive = 0;
  bool stop_listening = false;  // the host stops listening as it ends the first connection
  // The first connection ends after its n-th answer once the program has sent
  // a request after reading that answer (0: never).
  int close_late = 0;
  std::optional<int> status;    // the run's exit status; by default 1 when a page is cut, else 0
  // The source of entry `held` is answered only once the host has read the
  // session's request for entry `until`, or after ten seconds (0: none held).
  int held = 0;
  int until = 0;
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
  // Every request target the host had read when it answered the held source,
  // for a request that came before it let the source go; empty otherwise.
  std::vector<std::string> targets_at_release() const {
    std::lock_guard lock(mutex_);
    return targets_at_release_;
  }

 private:
  // header: fields to add after the status line.
  std::string Page(int n, const std::string& header) const {
    auto special = script_.responses.find(n);
    std::string page = special != script_.responses.end()
                           ? special->second
                           : EntryPageResponse("2>Tools", kSourcePrefix.substr(10) + std::to_string(n) + ".orv",
                                               n % 2 == 0, "; Title: T" + std::to_string(n));
    page.insert(page.find("\r\n") + 2, header);
    const std::string version = http11_ ? "HTTP/1.1" : "HTTP/1.0";
    const std::string interim = script_.interim.count(n) ? version + " 100 Continue\r\n\r\n" : "";
    return interim + version + page.substr(8);
  }

  // Sends bytes and ends the connection.
  void End(HostConnection& c, const std::string& bytes) {
    if (script_.stop_listening) host_.StopListening();
    c.SendThenFin(bytes);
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
        if (script_.held > 0 && n == std::to_string(script_.held) &&
            host_.WaitForTarget(EntryTarget(script_.until), 10s)) {
          std::lock_guard lock(mutex_);
          targets_at_release_ = host_.targets();
        }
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
      ++answered;
      const bool last = answered == script_.close_after || answered == script_.keep_alive;
      std::string header;
      if (close || (last && script_.keep_alive > 0)) {
        header = "Connection: close\r\n";
      } else if (script_.keep_alive > 0) {
        header = "Keep-Alive: timeout=5, max=" + std::to_string(script_.keep_alive - answered) + "\r\n";
      }
      const std::string page = Page(n, header);
      if (script_.cut.count(n) && first_time) {
        End(c, page.substr(0, page.size() / 2));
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
      if (last) {
        End(c, page);
        return;
      }
      if (connection == 1 && answered == script_.close_late) {
        // The requests that came with this one in one write are read, then
        // one sent after the program went on from this answer.
        c.Send(page);
        while (c.PendingRequests() > 0) c.ReadRequest();
        c.ReadRequest();
        c.Fin();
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
  std::vector<std::string> targets_at_release_;  // protected by mutex_
  ScriptedHost host_;       // last: its threads stop before the rest goes
};

struct SiteRun {
  RunResult result;
  std::vector<std::string> main;  // the main thread's console lines
  std::vector<std::string> archived;
  std::vector<Seen> seen;
  std::vector<std::string> targets_at_release;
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
  EXPECT_EQ(result.exit_status, script.status.value_or(script.cut.empty() ? 0 : 1)) << result.err << result.out;
  SiteRun run{result, MainLines(result.out), {}, site.seen(), site.targets_at_release()};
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
  EXPECT_EQ(pipelined.result.err, one_at_a_time.result.err);
  EXPECT_EQ(LinesStartingWith(pipelined.result.out, "Run summary: "),
            LinesStartingWith(one_at_a_time.result.out, "Run summary: "));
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

// How many requests were unanswered on the connection when the host read
// entry n's, that one included; 0 when it never did.
size_t OutstandingAt(const std::vector<Seen>& seen, int n) {
  for (const Seen& s : seen) {
    if (s.entry == n) return s.outstanding;
  }
  return 0;
}

const std::string kNoCode = ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"});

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

// The host closes the session's first connection with its first answer, which
// went alone: an end with nothing in flight shows no limit, and requests
// overlap on the next connection.
TEST(Pipelining, AConnectionClosedWithItsFirstAnswerSetsNoLimit) {
  Script script;
  script.announce_close = {1};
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

// The host ends the first connection with requests in flight and stops
// listening, so no new session opens: the entries in flight and every later
// one are lost, and the console names each entry once, in order.
TEST(Pipelining, AReopenThatFailsWithRequestsInFlight) {
  static const struct {
    const char* name;
    int close_after;
    std::set<int> cut;
    const char* summary;
  } cases[] = {
      {"after a whole answer", 5, {},
       "Run summary: 0 archived, 0 not archived, 4 without code, 1 missing, 4 lost to a dropped connection, "
       "0 refused by a busy host"},
      {"in the middle of a page", 0, {7},
       "Run summary: 0 archived, 0 not archived, 3 without code, 1 missing, 5 lost to a dropped connection, "
       "0 refused by a busy host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.last = 12;
    // No page has code: no download races the end of the listening.
    for (int n = 1; n <= script.last; ++n) script.responses[n] = kNoCode;
    script.responses[2] = PlainResponse("HTTP/1.1 404 Not Found", {}, "missing\n");
    script.close_after = c.close_after;
    script.cut = c.cut;
    script.stop_listening = true;
    script.status = 1;
    const SiteRun run = RunBoth(script);
    EXPECT_EQ(Connections(run.seen), 1);
    EXPECT_GT(OutstandingAt(run.seen, 7), 1u);
    std::vector<std::string> requested;
    for (int n : {1, 2, 3, 6, 7, 8, 10, 11, 12}) {
      requested.push_back("Requesting Code Archives entry #" + std::to_string(n) + "...");
    }
    EXPECT_EQ(LinesStartingWith(run.result.out, "Requesting Code Archives entry #"), requested);
    EXPECT_EQ(LinesStartingWith(run.result.out, "Run summary: "), std::vector<std::string>{c.summary});
  }
}

// The host says with each answer how many more it answers on the connection,
// and ends it after the last: no request goes out beyond that, so none is
// asked twice and nothing is lost.
TEST(Pipelining, AHostThatSaysHowManyMoreItAnswers) {
  for (const int answers : {2, 5, 12}) {
    SCOPED_TRACE("answers per connection: " + std::to_string(answers));
    Script script;
    script.keep_alive = answers;
    const SiteRun run = RunBoth(script);
    std::map<int, int> read;
    std::set<int> asked;
    for (const Seen& s : run.seen) {
      // When the host reads its j-th request on a connection, it has said it
      // answers `answers - j + 1` more, this one included.
      const int j = ++read[s.connection];
      EXPECT_LE(static_cast<int>(s.outstanding), answers - j + 1) << "entry " << s.entry;
      EXPECT_TRUE(asked.insert(s.entry).second) << "entry " << s.entry << " asked again";
    }
    EXPECT_EQ(MostOutstanding(run.seen, 1) > 1, answers > 2);
    EXPECT_EQ(LinesStartingWith(run.result.out, "Run summary: "),
              std::vector<std::string>{"Run summary: 21 archived, 0 not archived, 0 without code, "
                                       "0 missing, 0 lost to a dropped connection, "
                                       "0 refused by a busy host"});
  }
}

// The host ends the first connection after its second answer, and only once
// the program has gone on and sent a further request: the request sent ahead
// that got no byte of answer goes again, alone, on the new session, and
// nothing is lost.
TEST(Pipelining, ARequestSentAheadThatGotNoAnswerIsMadeAgain) {
  Script script;
  script.close_late = 2;
  const SiteRun run = RunAgainst(script, /*http11=*/true);
  ASSERT_EQ(Connections(run.seen), 2);
  const auto again = std::find_if(run.seen.begin(), run.seen.end(),
                                  [](const Seen& s) { return s.connection == 2; });
  ASSERT_NE(again, run.seen.end());
  EXPECT_EQ(again->entry, 3);
  EXPECT_EQ(again->outstanding, 1u);
  const std::vector<std::string> retried = {"Requesting Code Archives entry #3...", "Connection dropped",
                                            "Closing session...", "Creating new TCP session...",
                                            "Requesting Code Archives entry #6..."};
  const auto at = std::search(run.main.begin(), run.main.end(), retried.begin(), retried.end());
  EXPECT_NE(at, run.main.end()) << run.result.out;
  EXPECT_EQ(LinesStartingWith(run.result.out, "Run summary: "),
            std::vector<std::string>{"Run summary: 21 archived, 0 not archived, 0 without code, "
                                     "0 missing, 0 lost to a dropped connection, "
                                     "0 refused by a busy host"});
}

// "100 Continue" ahead of pages in the window is passed over: the console and
// the archive are those of the same site without it, one request at a time.
TEST(Pipelining, InterimAnswersAheadOfPagesInTheWindow) {
  Script script;
  script.interim = {6, 7, 12};
  const SiteRun run = RunBoth(script);
  for (int n : script.interim) EXPECT_GT(OutstandingAt(run.seen, n), 1u) << n;
  const SiteRun plain = RunAgainst(Script{}, /*http11=*/false);
  EXPECT_EQ(run.main, plain.main);
  EXPECT_EQ(run.archived, plain.archived);
}

// A "200" page that is not chunked ends the run at once, with later requests
// in flight: no later entry, no prompt.
TEST(Pipelining, AnUnchunkedPageInTheWindowEndsTheRun) {
  Script script;
  // No page before it has code: no download races the end.
  script.responses[1] = kNoCode;
  script.responses[2] = PlainResponse("HTTP/1.1 200 OK", {}, "<html>entry</html>\n");
  script.status = 255;
  const SiteRun run = RunBoth(script);
  EXPECT_GT(OutstandingAt(run.seen, 2), 1u);
  EXPECT_EQ(run.result.err, " Server has changed; not using chunked encoding. New download function needed!");
  const std::vector<std::string> end = {"Requesting Code Archives entry #2...", "Closing session..."};
  ASSERT_GE(run.main.size(), end.size());
  EXPECT_EQ(std::vector<std::string>(run.main.end() - end.size(), run.main.end()), end);
  EXPECT_EQ(run.result.out.find("Press Return"), std::string::npos);
}

// The ninth hand-off, entry 12's, waits for the first download, entry 1's,
// which the host holds until the request for entry 22 has come: the ten
// requests after entry 12's are in flight while the hand-off waits, and the
// console is that of a run one request at a time.
TEST(Pipelining, TheWindowStaysFullWhileAHandOffWaits) {
  Script script;
  script.held = 1;
  script.until = 22;
  const SiteRun run = RunAgainst(script, /*http11=*/true);
  const std::vector<std::string>& targets = run.targets_at_release;
  ASSERT_FALSE(targets.empty()) << "no request for entry 22 while the hand-off waited";
  EXPECT_EQ(std::count(targets.begin(), targets.end(), kSourcePrefix + "12.orv"), 0)
      << "entry 12's download began before the held one ended";
  const auto in_flight = std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
    return t.starts_with(kEntryPrefix) && std::stoi(t.substr(kEntryPrefix.size())) > 12;
  });
  EXPECT_EQ(static_cast<size_t>(in_flight), kPipelineWindow);
  EXPECT_LE(MostOutstanding(run.seen, 1), kPipelineWindow);
  EXPECT_EQ(run.main, RunAgainst(Script{}, /*http11=*/false).main);
}
