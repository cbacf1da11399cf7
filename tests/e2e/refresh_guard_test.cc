// archive-mirror --refresh, one behaviour per test, each on an archive of a
// few entries: what the console says, what the files and the records hold
// afterwards, and what the host was asked.
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/records.h"
#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

const std::string kModified = "Thu, 17 Dec 2026 21:59:38 GMT";

std::string Link(int n) { return "files/" + std::to_string(n) + ".orv"; }
std::string Body(int n, const std::string& title) {
  return "; Title: " + title + "\nline " + std::to_string(n) + "\n";
}
std::string Etag(int n) { return "\"v" + std::to_string(n) + "\""; }
// The archive path of entry n's file as the first run names it.
std::string Tools(int n) {
  return "Orvelan/Tools/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv";
}
std::string Games(int n) {
  return "Orvelan/Games/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv";
}

// A source's 200 answer with the headers given.
std::string Answer(const std::vector<std::string>& headers, const std::string& body) {
  return PlainResponse("HTTP/1.1 200 OK", headers, body);
}
// Entry n's first answer: its body titled "T<n>", with an ETag and a
// Last-Modified.
std::string FirstAnswer(int n) {
  return Answer({"ETag: " + Etag(n), "Last-Modified: " + kModified}, Body(n, "T" + std::to_string(n)));
}

// A site whose category page names `last` as its latest entry (4 and 5 are
// built-in skips); the test routes the entry pages and sources. Notes the
// connection each source request came on.
class Site {
 public:
  explicit Site(int last) {
    site_.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
    site_.Route(kIndexPath + "?cat=2", HtmlPageResponse("<a href=codearcs.php?code=" +
                                                        std::to_string(last) + ">last</a>\n"));
  }

  void Page(int n, const std::string& category = "2>Tools", const std::string& link = "") {
    site_.Route(EntryTarget(n), EntryPageResponse(category, link.empty() ? Link(n) : link, true, "x"));
  }
  // A page that exists but holds no code.
  void PageWithoutCode(int n) {
    site_.Route(EntryTarget(n), ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"}));
  }
  // The source at link answers 304 to a request holding "If-None-Match: etag"
  // (when etag is not empty), else `answer`.
  void Source(const std::string& link, const std::string& answer, const std::string& etag = "") {
    site_.Route("/codearcs/" + link, [this, answer, etag](HostConnection& connection,
                                                          const std::string& head) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        source_connections_.insert(std::this_thread::get_id());
      }
      if (!etag.empty() && head.find("\r\nIf-None-Match: " + etag + "\r\n") != std::string::npos) {
        connection.Send("HTTP/1.1 304 Not Modified\r\nETag: " + etag + "\r\n\r\n");
      } else {
        connection.Send(answer);
      }
      return true;
    });
  }

  // The source at link answers 304 to every request, as a host that
  // answers so whatever it is asked.
  void Unmodified(const std::string& link) {
    site_.Route("/codearcs/" + link, "HTTP/1.1 304 Not Modified\r\n\r\n");
  }

  // The head of the last request for the source at link; empty when none came.
  std::string SourceHead(const std::string& link) const {
    std::string last;
    for (const std::string& head : site_.host().requests()) {
      if (HostConnection::RequestTarget(head) == "/codearcs/" + link) last = head;
    }
    return last;
  }
  // How many connections the source requests came on.
  size_t SourceConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_connections_.size();
  }

 private:
  std::mutex mutex_;
  // A connection's requests are served on one thread, which lives as long as
  // the host. Protected by mutex_.
  std::set<std::thread::id> source_connections_;
  mutable ScriptedSite site_;  // last: its threads stop before the rest goes
};

RunOptions PromptAnswered() {
  RunOptions options;
  options.input = "\n";
  return options;
}

// The first run of the program in dir, against site.
void Mirror(const TempDir& dir) {
  const RunResult first = RunProgram(dir.path(), PromptAnswered());
  ASSERT_EQ(first.exit_status, 0) << first.out;
}

// The first run in dir, against a site of entries 1 to last, each with a page
// and its first source; the site ends with it.
void MirrorFirstSite(const TempDir& dir, int last) {
  Site site(last);
  for (int n = 1; n <= last; ++n) {
    site.Page(n);
    site.Source(Link(n), FirstAnswer(n));
  }
  Mirror(dir);
}

RunResult Refresh(const TempDir& dir) {
  return RunCommand({dir.Path(kProgramFileName), "--refresh"}, dir.path(), PromptAnswered());
}

// Every line of the provenance log, parsed.
std::vector<nlohmann::json> ProvenanceLines(const TempDir& dir) {
  std::vector<nlohmann::json> lines;
  const std::string log = ReadFileBytes(dir.Path(kProvenanceName)).value_or("");
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(log.substr(start, end - start), nullptr, false));
  }
  return lines;
}

// The latest file record (a line with "sha256") of path; null when none.
nlohmann::json LatestRecord(const TempDir& dir, const std::string& path) {
  nlohmann::json latest;
  for (const nlohmann::json& line : ProvenanceLines(dir)) {
    if (line.value("path", "") == path && line.contains("sha256")) latest = line;
  }
  return latest;
}

// The one directory below .history/; empty when there is none.
std::string HistoryStamp(const TempDir& dir) {
  std::string stamp;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path(".history"), error)) {
    EXPECT_TRUE(stamp.empty()) << "a second history directory";
    stamp = entry.path().filename();
  }
  return stamp;
}

std::string UtcStampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

std::string Sha256Of(const std::string& bytes) {
  Sha256 sha;
  sha.Update({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  return sha.HexDigest();
}

// A file record written by hand, as a run records a file it fetched.
std::string RecordLine(const std::string& path, int entry, const std::string& bytes) {
  Provenance record;
  record.path = path;
  record.entry = entry;
  record.sha256 = Sha256Of(bytes);
  record.bytes = bytes.size();
  record.url = "http://" TEST_ARCHIVE_HOST "/codearcs/" + Link(entry);
  record.fetched = "2026-12-01T10:00:00.000Z";
  record.status = 200;
  return ProvenanceLine(record);
}

// The history's directory is named by the run's start in UTC, whatever the
// machine's time zone.
TEST(RefreshGuard, HistoryStampIsUtcInAFarTimeZone) {
  TempDir dir;
  {
    Site site(1);
    site.Page(1);
    site.Source(Link(1), FirstAnswer(1));
    ASSERT_NO_FATAL_FAILURE(Mirror(dir));
  }
  Site site(1);
  site.Page(1);
  site.Source(Link(1), Answer({}, Body(1, "T1") + "changed\n"));
  const char* zone = getenv("TZ");
  const std::string saved = zone ? zone : "";
  setenv("TZ", "<+14>-14", 1);  // fourteen hours ahead of UTC
  const std::string before = UtcStampNow();
  const RunResult refresh = Refresh(dir);
  const std::string after = UtcStampNow();
  if (zone) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  ASSERT_EQ(refresh.exit_status, 0) << refresh.out;
  const std::string stamp = HistoryStamp(dir);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
}

// Of two files for one entry number, the entry's is the one the latest
// provenance line names; without lines, the first in path order, whatever the
// order the directory lists them in. The refresh replaces it, keeping it in
// the history, and leaves the other alone.
TEST(RefreshGuard, TheEntrysFileIsTheOneItsLatestLineNamesElseTheFirstInPathOrder) {
  // Candidate names in one directory; two of them, listed one after the
  // other in or against their path order, are picked for each archive.
  std::vector<std::string> names;
  for (char c = 'a'; c <= 'p'; ++c) names.push_back(std::string("1 - ") + c + ".orv");
  const struct {
    const char* name;
    int lines;         // 0: none; 1: the first in path order, then the second; 2: reversed
    bool first_named;  // the entry's file is the first in path order
    bool listed_in_path_order;
  } cases[] = {
      {"lines for both, in path order", 1, false, false},
      {"lines for both, against path order", 2, true, false},
      {"no lines, listed against path order", 0, true, false},
      {"no lines, listed in path order", 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(CopyProgram(dir.path()));
    const std::string tools = dir.Path("Orvelan/Tools/");
    for (const std::string& name : names) ASSERT_TRUE(WriteFileBytes(tools + name, name + "\r\n"));
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(tools)) {
      listed.push_back(entry.path().filename());
    }
    // Two names listed one after the other, in path order or against it.
    std::string first, second;
    for (size_t i = 1; i < listed.size() && first.empty(); ++i) {
      if ((listed[i - 1] < listed[i]) == c.listed_in_path_order) {
        first = std::min(listed[i - 1], listed[i]);
        second = std::max(listed[i - 1], listed[i]);
      }
    }
    ASSERT_FALSE(first.empty()) << "the directory lists no two names so";
    for (const std::string& name : names) {
      if (name != first && name != second) std::filesystem::remove(tools + name);
    }
    const std::string first_path = "Orvelan/Tools/" + first;
    const std::string second_path = "Orvelan/Tools/" + second;
    std::string log;
    if (c.lines == 1) log = RecordLine(first_path, 1, first + "\r\n") + RecordLine(second_path, 1, second + "\r\n");
    if (c.lines == 2) log = RecordLine(second_path, 1, second + "\r\n") + RecordLine(first_path, 1, first + "\r\n");
    ASSERT_TRUE(WriteFileBytes(dir.Path(kProvenanceName), log));
    ASSERT_TRUE(WriteFileBytes(dir.Path(kManifestName),
                               ManifestLine(Sha256Of(first + "\r\n"), first_path) +
                                   ManifestLine(Sha256Of(second + "\r\n"), second_path)));

    Site site(1);
    site.Page(1);
    site.Source(Link(1), Answer({}, Body(1, "New")));
    const RunResult refresh = Refresh(dir);
    EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
    const std::string named = c.first_named ? first : second;
    const std::string other = c.first_named ? second : first;
    const std::map<std::string, std::string> tree = ReadTree(dir.path());
    const std::string stamp = HistoryStamp(dir);
    EXPECT_EQ(tree.count(".history/" + stamp + "/Orvelan/Tools/" + named), 1u) << refresh.out;
    EXPECT_EQ(tree.count(".history/" + stamp + "/Orvelan/Tools/" + other), 0u) << refresh.out;
    const auto kept = tree.find("Orvelan/Tools/" + other);
    EXPECT_TRUE(kept != tree.end() && kept->second == other + "\r\n");
  }
}

// A moved file's record keeps what its earlier line held, so the next
// refresh asks with its validators; a file without an earlier line is
// recorded as fetched now (its host answers 304 to any request).
TEST(RefreshGuard, AMovedFilesRecordKeepsItsEarlierLine) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorFirstSite(dir, 2));
  const nlohmann::json earlier = LatestRecord(dir, Tools(1));
  ASSERT_TRUE(earlier.is_object());
  // Entry 2's file as one recorded before the log: its lines go.
  const std::string log = ReadFileBytes(dir.Path(kProvenanceName)).value_or("");
  std::string kept;
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end + 1 - start);
    if (nlohmann::json::parse(line, nullptr, false).value("entry", 0) != 2) kept += line;
  }
  ASSERT_TRUE(WriteFileBytes(dir.Path(kProvenanceName), kept));

  const std::string before = Rfc3339Now();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run == 1 ? "the refresh that moves" : "the next refresh");
    Site site(2);
    site.Page(1, "3>Games");
    site.Page(2, "3>Games");
    site.Source(Link(1), FirstAnswer(1), Etag(1));
    site.Unmodified(Link(2));
    const RunResult refresh = Refresh(dir);
    EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
    if (run == 2) {
      EXPECT_NE(site.SourceHead(Link(1)).find("\r\nIf-None-Match: " + Etag(1) +
                                              "\r\nIf-Modified-Since: " + kModified + "\r\n"),
                std::string::npos)
          << site.SourceHead(Link(1));
      break;
    }
    EXPECT_EQ(LinesStartingWith(refresh.out, "Moved: ").size(), 2u) << refresh.out;
  }
  const std::string after = Rfc3339Now();

  const nlohmann::json moved = LatestRecord(dir, Games(1));
  ASSERT_TRUE(moved.is_object());
  for (const char* member : {"url", "fetched", "status", "etag", "last_modified"}) {
    EXPECT_EQ(moved.value(member, nlohmann::json()), earlier.value(member, nlohmann::json()))
        << member;
  }
  const nlohmann::json unlogged = LatestRecord(dir, Games(2));
  ASSERT_TRUE(unlogged.is_object());
  const std::string fetched = unlogged.value("fetched", "");
  EXPECT_LE(before, fetched);
  EXPECT_LE(fetched, after);
}

// A file that moves to a category directory counts every byte of it in its
// record, however many reads it takes.
TEST(RefreshGuard, AMovedLargeFilesRecordHoldsItsSizeAndDigest) {
  TempDir dir;
  std::string body = "; Title: T1\n";
  for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + "\n";
  {
    Site site(1);
    site.Page(1);
    site.Source(Link(1), Answer({"ETag: " + Etag(1)}, body));
    ASSERT_NO_FATAL_FAILURE(Mirror(dir));
  }
  Site site(1);
  site.Page(1, "3>Games");
  site.Source(Link(1), Answer({"ETag: " + Etag(1)}, body), Etag(1));
  const RunResult refresh = Refresh(dir);
  ASSERT_EQ(refresh.exit_status, 0) << refresh.out;
  const std::string file = ReadFileBytes(dir.Path(Games(1))).value_or("");
  ASSERT_GT(file.size(), 3u * 64 * 1024);
  const nlohmann::json moved = LatestRecord(dir, Games(1));
  EXPECT_EQ(moved.value("bytes", uint64_t{0}), file.size());
  EXPECT_EQ(moved.value("sha256", ""), Sha256Of(file));
}

// A move never replaces a file already at the new path: the download says
// "name taken", both files stay as they were and nothing is recorded at the
// new path.
TEST(RefreshGuard, AMoveNeverReplacesAFileAtTheNewPath) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorFirstSite(dir, 2));
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(WriteFileBytes(dir.Path(Games(n)), "other\r\n"));
  const std::map<std::string, std::string> before = ArchiveFiles(dir.path());
  Site site(2);
  site.Page(1, "3>Games");
  site.Page(2, "3>Games");
  site.Source(Link(1), FirstAnswer(1), Etag(1));  // the host answers 304
  site.Source(Link(2), FirstAnswer(2));           // the host sends the same bytes
  const RunResult refresh = Refresh(dir);
  EXPECT_EQ(LinesStartingWith(refresh.out, "\tNot archived: 1.orv (name taken)").size(), 1u)
      << refresh.out;
  EXPECT_EQ(LinesStartingWith(refresh.out, "\tNot archived: 2.orv (name taken)").size(), 1u)
      << refresh.out;
  EXPECT_TRUE(LinesStartingWith(refresh.out, "Moved: ").empty()) << refresh.out;
  EXPECT_EQ(ArchiveFiles(dir.path()), before);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_TRUE(LatestRecord(dir, Games(n)).is_null())
        << ReadFileBytes(dir.Path(kProvenanceName)).value_or("");
  }
}

// The replaced version's history line keeps its original fetch time and says
// when it was replaced and by which path.
TEST(RefreshGuard, AReplacedVersionsLineKeepsItsFetchTimeAndNamesItsSuccessor) {
  TempDir dir;
  {
    Site site(1);
    site.Page(1);
    site.Source(Link(1), FirstAnswer(1));
    ASSERT_NO_FATAL_FAILURE(Mirror(dir));
  }
  const std::string fetched = LatestRecord(dir, Tools(1)).value("fetched", "");
  ASSERT_FALSE(fetched.empty());
  Site site(1);
  site.Page(1);
  site.Source(Link(1), Answer({"ETag: \"w\""}, Body(1, "New")));
  const std::string before = Rfc3339Now();
  const RunResult refresh = Refresh(dir);
  const std::string after = Rfc3339Now();
  ASSERT_EQ(refresh.exit_status, 0) << refresh.out;
  const nlohmann::json history =
      LatestRecord(dir, ".history/" + HistoryStamp(dir) + "/" + Tools(1));
  ASSERT_TRUE(history.is_object()) << ReadFileBytes(dir.Path(kProvenanceName)).value_or("");
  EXPECT_EQ(history.value("fetched", ""), fetched);
  const std::string superseded = history.value("superseded", "");
  EXPECT_LE(before, superseded);
  EXPECT_LE(superseded, after);
  EXPECT_EQ(history.value("by", ""), "Orvelan/Tools/1 - New.orv");
}

// A changed entry is archived as a first run's would be: counted in the run
// summary, with the worker's lines (category, header echo); an unchanged one
// prints only its announcement.
TEST(RefreshGuard, AChangedEntryCountsAndEchoesAnUnchangedOneStaysQuiet) {
  TempDir dir;
  {
    Site site(2);
    for (int n = 1; n <= 2; ++n) {
      site.Page(n);
      site.Source(Link(n), Answer({}, Body(n, "T" + std::to_string(n))));
    }
    ASSERT_NO_FATAL_FAILURE(Mirror(dir));
  }
  Site site(2);
  site.Page(1);
  site.Page(2);
  site.Source(Link(1), Answer({}, Body(1, "New")));
  site.Source(Link(2), Answer({}, Body(2, "T2")));  // the same bytes, no validators
  const RunResult refresh = Refresh(dir);
  ASSERT_EQ(refresh.exit_status, 0) << refresh.out;
  EXPECT_EQ(LinesStartingWith(refresh.out, "Run summary: 1 archived, 0 not archived").size(), 1u)
      << refresh.out;
  EXPECT_EQ(LinesStartingWith(refresh.out, "\tCategory: ").size(), 1u) << refresh.out;
  EXPECT_EQ(LinesStartingWith(refresh.out, "\tTitle: New").size(), 1u) << refresh.out;
  EXPECT_TRUE(LinesStartingWith(refresh.out, "\tTitle: T2").empty()) << refresh.out;
}

// A source the site answers 404 for is gone from the site, as one answered
// 410 is: the archived file stays, nothing counts as not archived, and the
// log says it is gone and why.
TEST(RefreshGuard, ASourceAnswered404Or410IsGoneFromTheSite) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorFirstSite(dir, 2));
  const std::map<std::string, std::string> before = ArchiveFiles(dir.path());
  const struct {
    int entry;
    const char* status;
    const char* reason;
  } cases[] = {{1, "404 Not Found", "status 404"}, {2, "410 Gone", "status 410"}};
  Site site(2);
  for (const auto& c : cases) {
    site.Page(c.entry);
    site.Source(Link(c.entry), PlainResponse(std::string("HTTP/1.1 ") + c.status, {}, "gone\n"));
  }
  const RunResult refresh = Refresh(dir);
  EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
  for (const auto& c : cases) {
    EXPECT_EQ(LinesStartingWith(refresh.out, "Gone from the site: #" + std::to_string(c.entry) +
                                                 ", kept as " + Tools(c.entry))
                  .size(),
              1u)
        << c.status << "\n" << refresh.out;
    int gone_lines = 0;
    for (const nlohmann::json& line : ProvenanceLines(dir)) {
      if (line.value("entry", 0) == c.entry && line.contains("gone")) {
        ++gone_lines;
        EXPECT_EQ(line.value("reason", ""), c.reason);
        EXPECT_EQ(line.value("path", ""), Tools(c.entry));
      }
    }
    EXPECT_EQ(gone_lines, 1) << c.status;
  }
  EXPECT_EQ(LinesStartingWith(refresh.out, "Run summary: 0 archived, 0 not archived").size(), 1u)
      << refresh.out;
  EXPECT_EQ(ArchiveFiles(dir.path()), before);
}

// After a 304 the slot's connection carries its next download when the host
// keeps it: nine sources on eight slots take eight connections.
TEST(RefreshGuard, A304KeepsTheConnectionForTheSlotsNextDownload) {
  constexpr int kLast = 11;  // nine entries: 4 and 5 are built-in skips
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorFirstSite(dir, kLast));
  Site site(kLast);
  for (int n = 1; n <= kLast; ++n) {
    site.Page(n);
    site.Source(Link(n), FirstAnswer(n), Etag(n));
  }
  const RunResult refresh = Refresh(dir);
  ASSERT_EQ(refresh.exit_status, 0) << refresh.out;
  ASSERT_EQ(LinesStartingWith(refresh.out, "Refresh: 9 rechecked, 9 unchanged").size(), 1u)
      << refresh.out;
  EXPECT_EQ(site.SourceConnections(), 8u);
}

// Validators go back as the host sent them, bytes 0x80 to 0xFF included; an
// empty one does not go back, nor does any when the page names the source at
// another address than the one the file was fetched from.
TEST(RefreshGuard, ValidatorsGoBackAsSentAndOnlyToTheAddressRecorded) {
  const struct {
    int entry;
    const char* name;
    std::string etag;           // as the host sends it
    std::string last_modified;  // as the host sends it
    std::string refresh_link;   // where the page names the source at the refresh
    std::string expected;       // the conditional lines of the refresh's request
  } cases[] = {
      {1, "UTF-8", "\"\xc3\xa9" "1\"", kModified, "",
       "If-None-Match: \"\xc3\xa9" "1\"\r\nIf-Modified-Since: " + kModified + "\r\n"},
      {2, "ISO-8859-1", "\"\xe9" "1\"", kModified, "",
       "If-None-Match: \"\xe9" "1\"\r\nIf-Modified-Since: " + kModified + "\r\n"},
      {3, "a lone 0xC2 before the closing quote", "\"\xc2\"", kModified, "",
       "If-None-Match: \"\xc2\"\r\nIf-Modified-Since: " + kModified + "\r\n"},
      {6, "an empty Last-Modified", "\"v6\"", "", "", "If-None-Match: \"v6\"\r\n"},
      {7, "another address", "\"v7\"", kModified, "elsewhere/7.orv", ""},
  };
  constexpr int kLast = 7;
  TempDir dir;
  {
    Site site(kLast);
    for (const auto& c : cases) {
      site.Page(c.entry);
      site.Source(Link(c.entry), Answer({"ETag: " + c.etag, "Last-Modified: " + c.last_modified},
                                        Body(c.entry, "T")));
    }
    ASSERT_NO_FATAL_FAILURE(Mirror(dir));
  }
  Site site(kLast);
  for (const auto& c : cases) {
    const std::string link = c.refresh_link.empty() ? Link(c.entry) : c.refresh_link;
    site.Page(c.entry, "2>Tools", link);
    site.Source(link, Answer({}, Body(c.entry, "T")));
  }
  const RunResult refresh = Refresh(dir);
  EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
  for (const auto& c : cases) {
    const std::string head =
        site.SourceHead(c.refresh_link.empty() ? Link(c.entry) : c.refresh_link);
    ASSERT_FALSE(head.empty()) << c.name;
    const size_t conditional = head.find("\r\nIf-");
    const std::string lines =
        conditional == std::string::npos
            ? ""
            : head.substr(conditional + 2, head.find("\r\n\r\n") + 2 - conditional - 2);
    EXPECT_EQ(lines, c.expected) << c.name << "\n" << head;
  }
}

// Completing a move a killed refresh left takes only a file with the
// recorded digest: another file of the entry at another path is neither said
// moved nor listed in the manifest, and the file that is missing keeps its
// line there (so that verifying the archive reports it).
TEST(RefreshGuard, CompletingAKilledMoveTakesOnlyAFileWithTheRecordedDigest) {
  const struct {
    const char* name;
    bool recorded;  // the move's line was written before the kill
  } cases[] = {
      {"the manifest's path is gone, another file elsewhere", false},
      {"the move was recorded before its rename, another file at the new path", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      Site site(1);
      site.Page(1);
      site.Source(Link(1), FirstAnswer(1));
      ASSERT_NO_FATAL_FAILURE(Mirror(dir));
    }
    if (c.recorded) {
      nlohmann::json moved = LatestRecord(dir, Tools(1));
      moved["path"] = Games(1);
      moved["moved_from"] = Tools(1);
      moved["moved"] = Rfc3339Now();
      const std::string log = ReadFileBytes(dir.Path(kProvenanceName)).value_or("");
      ASSERT_TRUE(WriteFileBytes(dir.Path(kProvenanceName), log + moved.dump() + "\n"));
    } else {
      ASSERT_TRUE(std::filesystem::remove(dir.Path(Tools(1))));
    }
    ASSERT_TRUE(WriteFileBytes(dir.Path(Games(1)), "other bytes\r\n"));
    Site site(1);
    site.PageWithoutCode(1);
    const RunResult refresh = Refresh(dir);
    EXPECT_TRUE(LinesStartingWith(refresh.out, "Moved: ").empty()) << refresh.out;
    std::set<std::string> listed;
    for (const ManifestRecord& record :
         ParseManifest(ReadFileBytes(dir.Path(kManifestName)).value_or(""))) {
      listed.insert(record.path);
    }
    EXPECT_EQ(listed, std::set<std::string>{Tools(1)}) << refresh.out;
  }
}

}  // namespace
