// Whole runs against a host that says "not now" (429, 503): each is compared
// with a run against the same site answering at once. A refused request is
// made again after the wait the host asks for, so the console (but for the
// lines about the host's pace), the summary and the archive are the same.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_site.h"
#include "support/gate.h"
#include "support/program_run.h"
#include "support/scripted_host.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kCategoryPath = kIndexPath + "?cat=2";

std::string SourceTarget(int n) { return "/codearcs/files/" + std::to_string(n) + ".orv"; }

// One request as the host read it.
struct Arrival {
  std::string target;
  Clock::time_point at;
  size_t behind;  // requests that had arrived behind it on its connection
};

// The refusal to send as the answer to the host's n-th request (from 1, over
// all connections), whose target is given; empty to answer it.
using Refuse = std::function<std::string(int n, const std::string& target)>;

std::string Refusal(const std::string& status_line, const std::vector<std::string>& headers) {
  return PlainResponse(status_line, headers, "<html>busy</html>\n");
}

// Entries 1 to last: 2 is missing, 3 has no code, 4 and 5 are built-in skips,
// every other one has a source file. The index lists `categories` category
// pages, 2 and on, each naming entry last. Pages for HTTP/1.0 requests end
// with the connection; the others keep it open.
class BusySite {
 public:
  BusySite(int last, Refuse refuse, int categories = 1)
      : last_(last), categories_(categories), refuse_(std::move(refuse)) {
    host_.Serve([this](HostConnection& c) { Serve(c); });
  }
  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  ScriptedHost& host() { return host_; }

 private:
  std::string Page(const std::string& target) const {
    if (target == kIndexPath) {
      std::string links;
      for (int k = 2; k < 2 + categories_; ++k) {
        links += "<p><a href=\"codearcs.php?cat=" + std::to_string(k) + "\">Tools</a>\n";
      }
      return HtmlPageResponse(links);
    }
    if (target.starts_with(kIndexPath + "?cat=")) {
      return HtmlPageResponse("<a href=codearcs.php?code=" + std::to_string(last_) + ">last</a>\n");
    }
    for (int n = 1; n <= last_; ++n) {
      const std::string title = "; Title: T" + std::to_string(n);
      if (target == SourceTarget(n)) return PlainResponse("HTTP/1.1 200 OK", {}, title + "\n");
      if (target != EntryTarget(n)) continue;
      if (n == 2) return PlainResponse("HTTP/1.1 404 Not Found", {}, "missing\n");
      if (n == 3) return ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"});
      return EntryPageResponse("2>Tools", SourceTarget(n).substr(10), n % 2 == 0, title);
    }
    return PlainResponse("HTTP/1.1 404 Not Found", {}, "none\n");
  }

  void Serve(HostConnection& c) {
    while (std::optional<std::string> head = c.ReadRequest()) {
      const std::string target = HostConnection::RequestTarget(*head);
      int n;
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back({target, Clock::now(), c.PendingRequests()});
        n = static_cast<int>(arrivals_.size());
      }
      const std::string refusal = refuse_ ? refuse_(n, target) : "";
      const std::string reply = refusal.empty() ? Page(target) : refusal;
      if (HostConnection::RequestVersion(*head) == "HTTP/1.0") {
        c.SendThenFin(reply);
        return;
      }
      c.Send(reply);
    }
    c.Fin();
  }

  const int last_;
  const int categories_;
  const Refuse refuse_;
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;  // protected by mutex_
  ScriptedHost host_;              // last: its threads stop before the rest goes
};

struct SiteRun {
  RunResult result;
  std::vector<std::string> main;  // the main thread's lines, without those of the host's pace
  std::vector<std::string> pace;  // the lines of the host's pace
  std::map<std::string, std::string> archive;
  std::vector<Arrival> arrivals;
};

bool IsPaceLine(const std::string& line) {
  return line.starts_with("Host busy (") || line.starts_with("Host keeps up: ");
}

// One run of the program against site.
SiteRun RunOn(BusySite& site) {
  TempDir dir;
  RunOptions options;
  options.input = "\n";
  // A run that asks without end is cut off long before the test's time-out.
  options.timeout = 40s;
  SiteRun run;
  run.result = RunProgram(dir.path(), options);
  EXPECT_FALSE(run.result.timed_out) << run.result.out;
  for (const std::string& line : MainLines(run.result.out)) {
    (IsPaceLine(line) ? run.pace : run.main).push_back(line);
  }
  run.archive = ArchiveFiles(dir.path());
  run.arrivals = site.arrivals();
  return run;
}

SiteRun RunAgainst(int last, const Refuse& refuse) {
  BusySite site(last, refuse);
  return RunOn(site);
}

// Runs the site refused as `refuse` says and as answered at once: the two
// runs come to the same, and the refused one says that the host was busy.
SiteRun RunBoth(int last, const Refuse& refuse) {
  const SiteRun plain = RunAgainst(last, nullptr);
  const SiteRun refused = RunAgainst(last, refuse);
  EXPECT_EQ(refused.result.exit_status, 0) << refused.result.out;
  EXPECT_EQ(refused.main, plain.main);
  EXPECT_EQ(LinesStartingWith(refused.result.out, "Run summary: "),
            LinesStartingWith(plain.result.out, "Run summary: "));
  EXPECT_EQ(LinesStartingWith(refused.result.out, "\tNot archived: "), std::vector<std::string>{});
  EXPECT_EQ(refused.archive, plain.archive);
  EXPECT_FALSE(plain.archive.empty());
  EXPECT_TRUE(plain.pace.empty());
  EXPECT_FALSE(refused.pace.empty());
  if (!refused.pace.empty()) {
    EXPECT_TRUE(refused.pace.front().starts_with("Host busy (status ")) << refused.pace.front();
  }
  return refused;
}

// When the host read each request for target, in order.
std::vector<Clock::time_point> ArrivalTimes(const std::vector<Arrival>& arrivals,
                                            const std::string& target) {
  std::vector<Clock::time_point> times;
  for (const Arrival& a : arrivals) {
    if (a.target == target) times.push_back(a.at);
  }
  return times;
}

// An HTTP-date `seconds` from now, in the IMF-fixdate form.
std::string HttpDateIn(int seconds) {
  const std::time_t then = std::time(nullptr) + seconds;
  std::tm parts{};
  gmtime_r(&then, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

}  // namespace

TEST(BusyHost, EveryThirdRequestRefusedWithRetryAfter) {
  const SiteRun run = RunBoth(7, [](int n, const std::string&) {
    return n % 3 == 0 ? Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 1"}) : "";
  });
  EXPECT_EQ(run.pace.front().substr(0, 41), "Host busy (status 503): waiting 1 s, then");
}

// One request refused, then answered: the waits before it is made again are
// those the host asked for, or 1 s doubled for each refusal without one.
TEST(BusyHost, ARefusedRequestIsMadeAgainAfterTheWait) {
  static const struct {
    const char* name;
    std::string target;
    std::vector<std::string> refusals;  // the answers to its first requests, in order
    std::vector<std::chrono::milliseconds> waits;  // at least, before each next request
  } cases[] = {
      {"429 twice without Retry-After: the wait doubles", kIndexPath,
       {Refusal("HTTP/1.1 429 Too Many Requests", {}), Refusal("HTTP/1.1 429 Too Many Requests", {})},
       {1000ms, 2000ms}},
      {"Retry-After as an HTTP-date", EntryTarget(6), {"date"}, {2000ms}},
      {"a download refused, then archived", SourceTarget(1),
       {Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 1"})}, {1000ms}},
      {"a download refused three times without Retry-After: 1, 2, 4 s", SourceTarget(1),
       {Refusal("HTTP/1.1 503 Service Unavailable", {}),
        Refusal("HTTP/1.1 503 Service Unavailable", {}),
        Refusal("HTTP/1.1 503 Service Unavailable", {})},
       {1000ms, 2000ms, 4000ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    int asked = 0;  // protected by mutex
    const SiteRun run = RunBoth(7, [&](int, const std::string& target) -> std::string {
      std::lock_guard lock(mutex);
      if (target != c.target || asked == static_cast<int>(c.refusals.size())) return "";
      const std::string& refusal = c.refusals[asked++];
      // Three seconds ahead, to the second: a wait of more than two.
      if (refusal == "date") {
        return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: " + HttpDateIn(3)});
      }
      return refusal;
    });
    const std::vector<Clock::time_point> times = ArrivalTimes(run.arrivals, c.target);
    ASSERT_EQ(times.size(), c.waits.size() + 1);
    for (size_t k = 0; k < c.waits.size(); ++k) {
      EXPECT_GE(times[k + 1] - times[k], c.waits[k]) << "wait " << k;
    }
  }
}

// Entry 6 is refused with later requests in flight behind it on the session:
// their answers are passed over and all of them go out again, in order.
TEST(BusyHost, ARefusalInTheMiddleOfTheWindow) {
  std::atomic<bool> refused{false};
  const SiteRun run = RunBoth(14, [&](int, const std::string& target) -> std::string {
    if (target != EntryTarget(6) || refused.exchange(true)) return "";
    return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 1"});
  });
  std::vector<int> entries;
  size_t behind_refused = 0;
  for (const Arrival& a : run.arrivals) {
    if (!a.target.starts_with(kEntryPrefix)) continue;
    entries.push_back(std::stoi(a.target.substr(kEntryPrefix.size())));
    if (entries.back() == 6 && behind_refused == 0) behind_refused = a.behind;
  }
  EXPECT_GT(behind_refused, 0u);
  const auto first = std::find(entries.begin(), entries.end(), 6);
  const auto again = std::find(first + 1, entries.end(), 6);
  ASSERT_NE(again, entries.end());
  // Each request passed over is made again, after the refused one, in order.
  const std::vector<int> passed_over(first + 1, again);
  EXPECT_FALSE(passed_over.empty());
  std::vector<int> after(again, entries.end());
  EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
  for (int n : passed_over) EXPECT_EQ(std::count(after.begin(), after.end(), n), 1) << n;
}

// A wait the host asks for that is too long stops the run: the downloads
// under way end, and entry 6 and the one after it are counted as refused.
TEST(BusyHost, RetryAfterAnHourStopsTheRun) {
  std::optional<BusySite> site;
  site.emplace(7, [&site](int, const std::string& target) -> std::string {
    if (target != EntryTarget(6)) return "";
    // Entry 1's download is under way before the host refuses.
    EXPECT_TRUE(site->host().WaitForTarget(SourceTarget(1), 30s));
    return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 3600"});
  });
  TempDir dir;
  RunOptions options;
  options.input = "\n";
  const RunResult result = RunProgram(dir.path(), options);
  EXPECT_EQ(result.exit_status, 1) << result.out;
  EXPECT_EQ(LinesStartingWith(result.out, "Host refuses requests"),
            std::vector<std::string>{
                "Host refuses requests (status 503): stopping; the next run goes on from here"});
  EXPECT_EQ(LinesStartingWith(result.out, "Requesting Code Archives entry #").back(),
            "Requesting Code Archives entry #6...");
  EXPECT_EQ(LinesStartingWith(result.out, "Run summary: "),
            std::vector<std::string>{"Run summary: 1 archived, 0 not archived, 1 without code, "
                                     "1 missing, 0 lost to a dropped connection, "
                                     "2 refused by a busy host"});
  EXPECT_EQ(ArchiveFiles(dir.path()).size(), 1u);
  const std::vector<Arrival> arrivals = site->arrivals();
  EXPECT_EQ(ArrivalTimes(arrivals, EntryTarget(6)).size(), 1u);
  site.reset();
}

// A request the host refuses every time is made 6 times, then the run stops
// asking, whichever kind of request it is; the count goes on over the new
// sessions of a host that closes the connection with each refusal. The
// downloads under way when the run stops are archived.
TEST(BusyHost, ARequestRefusedSixTimesStopsTheRun) {
  static const struct {
    const char* name;
    std::string target;
    std::vector<std::string> refusal_headers;
    std::vector<std::string> under_way;     // downloads asked for before the last refusal
    std::vector<std::string> not_archived;  // the download's line
  } cases[] = {
      {"entry page", EntryTarget(6), {"Retry-After: 0"}, {SourceTarget(1)}, {}},
      {"entry page, the connection closed after each refusal", EntryTarget(6),
       {"Retry-After: 0", "Connection: close"}, {SourceTarget(1)}, {}},
      {"index page", kIndexPath, {"Retry-After: 0"}, {}, {}},
      {"download", SourceTarget(1), {"Retry-After: 0"}, {SourceTarget(6), SourceTarget(7)},
       {"\tNot archived: 1.orv (status 503)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> refusals{0};
    std::optional<BusySite> site;
    site.emplace(7, [&](int, const std::string& target) -> std::string {
      if (target != c.target) return "";
      if (++refusals == 6) {
        for (const std::string& download : c.under_way) {
          EXPECT_TRUE(site->host().WaitForTarget(download, 30s)) << download;
        }
      }
      return Refusal("HTTP/1.1 503 Service Unavailable", c.refusal_headers);
    });
    const SiteRun run = RunOn(*site);
    EXPECT_EQ(run.result.exit_status, 1) << run.result.out;
    EXPECT_EQ(ArrivalTimes(run.arrivals, c.target).size(), 6u);
    EXPECT_EQ(LinesStartingWith(run.result.out, "Host refuses requests"),
              std::vector<std::string>{
                  "Host refuses requests (status 503): stopping; the next run goes on from here"});
    EXPECT_EQ(LinesStartingWith(run.result.out, "\tNot archived: "), c.not_archived);
    site.reset();
  }
}

// The count of refusals is one request's: entry 6 refused 5 times and then
// answered, entry 7 refused once after it, and the run goes on to its end.
TEST(BusyHost, EachRequestHasItsOwnCountOfRefusals) {
  std::mutex mutex;
  int sixes = 0;               // protected by mutex
  bool seven_refused = false;  // protected by mutex
  RunBoth(7, [&](int, const std::string& target) -> std::string {
    std::lock_guard lock(mutex);
    const std::string refusal = Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 0"});
    if (target == EntryTarget(6) && ++sixes <= 5) return refusal;
    // Entry 7 asked for after entry 6's last request: refused once entry 6
    // is answered.
    if (target == EntryTarget(7) && sixes == 6 && !seven_refused) {
      seven_refused = true;
      return refusal;
    }
    return "";
  });
  EXPECT_TRUE(seven_refused);
}

// After one refusal the pace rises fast to find the host's rate: its figures
// then say nothing the host has shown, and no "Host keeps up" line is printed.
TEST(BusyHost, NoHostKeepsUpWhileThePaceIsBeingFound) {
  std::atomic<bool> refused{false};
  const SiteRun run = RunBoth(30, [&](int, const std::string& target) -> std::string {
    if (target != EntryTarget(6) || refused.exchange(true)) return "";
    return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 0"});
  });
  EXPECT_EQ(run.pace.size(), 1u);
  for (const std::string& line : run.pace) EXPECT_FALSE(line.starts_with("Host keeps up")) << line;
}

// The host stops the run while it looks for the latest entry: nothing more is
// asked for, no session is opened, and the run ends with exit status 1.
TEST(BusyHost, AStopDuringDiscoveryEndsTheRunIncomplete) {
  static const struct {
    const char* name;
    std::string target;
    std::string retry_after;
    std::vector<std::string> asked;  // every request the host reads, in order
  } cases[] = {
      {"index, Retry-After just over the limit", kIndexPath, "400", {kIndexPath}},
      {"first of two category pages, an hour", kCategoryPath, "3600",
       {kIndexPath, kCategoryPath}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BusySite site(
        7,
        [&c](int, const std::string& target) -> std::string {
          if (target != c.target) return "";
          return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: " + c.retry_after});
        },
        /*categories=*/2);
    const SiteRun run = RunOn(site);
    EXPECT_EQ(run.result.exit_status, 1) << run.result.out;
    EXPECT_EQ(LinesStartingWith(run.result.out, "Host refuses requests"),
              std::vector<std::string>{
                  "Host refuses requests (status 503): stopping; the next run goes on from here"});
    EXPECT_EQ(LinesStartingWith(run.result.out, "Creating new TCP session"),
              std::vector<std::string>{});
    EXPECT_EQ(site.host().targets(), c.asked);
  }
}

// Entry 6 is refused with a short wait, and entry 7, in flight behind it, with
// an hour: the run stops where it is. The session is not taken for dropped and
// no other is opened; nothing is asked for again.
TEST(BusyHost, AStopFromARequestBehindTheRefusedOneEndsTheRunCleanly) {
  std::optional<BusySite> site;
  std::atomic<bool> refused{false};
  site.emplace(7, [&](int, const std::string& target) -> std::string {
    if (target == EntryTarget(6) && !refused.exchange(true)) {
      // Entry 1's download has gone out: nothing else is waiting to be sent.
      EXPECT_TRUE(site->host().WaitForTarget(SourceTarget(1), 30s));
      return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 1"});
    }
    if (target == EntryTarget(7)) {
      return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 3600"});
    }
    return "";
  });
  const SiteRun run = RunOn(*site);
  EXPECT_EQ(run.result.exit_status, 1) << run.result.out;
  EXPECT_EQ(LinesStartingWith(run.result.out, "Connection dropped"), std::vector<std::string>{});
  EXPECT_EQ(LinesStartingWith(run.result.out, "Creating new TCP session").size(), 1u);
  std::vector<std::string> entries;
  size_t behind_six = 0;
  for (const Arrival& a : run.arrivals) {
    if (!a.target.starts_with(kEntryPrefix)) continue;
    entries.push_back(a.target);
    if (a.target == EntryTarget(6)) behind_six = a.behind;
  }
  EXPECT_GT(behind_six, 0u);
  EXPECT_EQ(entries, (std::vector<std::string>{EntryTarget(1), EntryTarget(2), EntryTarget(3),
                                               EntryTarget(6), EntryTarget(7)}));
  EXPECT_EQ(LinesStartingWith(run.result.out, "Run summary: "),
            std::vector<std::string>{"Run summary: 1 archived, 0 not archived, 1 without code, "
                                     "1 missing, 0 lost to a dropped connection, "
                                     "2 refused by a busy host"});
  site.reset();
}

// The run stops while downloads wait for their turns: entry 1's download,
// refused with a wait, and entry 6's, whose page came during that wait. Each
// ends with the status that stopped the run, and entry 6's source is never
// asked for.
TEST(BusyHost, DownloadsWaitingForTheirTurnsEndWithTheStoppingStatus) {
  std::optional<BusySite> site;
  Gate source_refused;
  std::atomic<int> connections{0};  // the host's, when source 1 was refused
  site.emplace(7, [&](int, const std::string& target) -> std::string {
    if (target == SourceTarget(1)) {
      // Entries 2 to 7 are in flight on the session.
      EXPECT_TRUE(site->host().WaitForTarget(EntryTarget(6), 30s));
      connections = site->host().connections();
      source_refused.Open();
      return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 30", "Connection: close"});
    }
    if (target == EntryTarget(6)) {
      // Entry 6's page goes once the wait has begun: the download took the
      // refusal and opened its next connection.
      source_refused.Wait();
      EXPECT_TRUE(site->host().WaitForConnections(connections + 1, 30s));
      return "";
    }
    if (target == EntryTarget(7)) {
      return Refusal("HTTP/1.1 503 Service Unavailable", {"Retry-After: 3600"});
    }
    return "";
  });
  const SiteRun run = RunOn(*site);
  EXPECT_EQ(run.result.exit_status, 1) << run.result.out;
  std::vector<std::string> not_archived = LinesStartingWith(run.result.out, "\tNot archived: ");
  std::sort(not_archived.begin(), not_archived.end());
  EXPECT_EQ(not_archived, (std::vector<std::string>{"\tNot archived: 1.orv (status 503)",
                                                    "\tNot archived: 6.orv (status 503)"}));
  EXPECT_EQ(ArrivalTimes(run.arrivals, SourceTarget(1)).size(), 1u);
  EXPECT_EQ(ArrivalTimes(run.arrivals, SourceTarget(6)).size(), 0u);
  EXPECT_EQ(run.archive, (std::map<std::string, std::string>{}));
  EXPECT_EQ(LinesStartingWith(run.result.out, "Run summary: "),
            std::vector<std::string>{"Run summary: 0 archived, 2 not archived, 1 without code, "
                                     "1 missing, 0 lost to a dropped connection, "
                                     "1 refused by a busy host"});
  site.reset();
}
