// archive-mirror --refresh against a scripted site that changes between two
// runs: each case is one entry's change, all refreshed in one run over one
// archive.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/records.h"
#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using After = ScriptedSite::After;

constexpr int kLast = 12;  // 4 and 5 are built-in skips
const std::string kModified = "Thu, 17 Dec 2026 21:59:38 GMT";

std::string Link(int n) { return "files/" + std::to_string(n) + ".orv"; }
std::string Source(int n, const std::string& title) {
  return "; Title: " + title + "\nline " + std::to_string(n) + "\n";
}
std::string Etag(int n) { return "\"v" + std::to_string(n) + "\""; }
// Entry 7's host sends no validators.
constexpr int kNoValidators = 7;

// What one entry's page and source are at the refresh.
struct Change {
  const char* name;
  int entry;
  std::string category = "2>Tools";
  bool public_domain = true;
  std::string page;           // "gone" (no code), "missing" (404) or "" (a page)
  std::string source;         // a new body; "" for the first run's
  int status = 200;           // the source's status when it is not 304
  std::string line;           // the line it prints; "" for none
  std::string path;           // where its file is afterwards, below Orvelan/
  bool history = false;       // its earlier version is in .history/
};

const Change kChanges[] = {
    {"304 kept", 1, "2>Tools", true, "", "", 200, "", "Tools/1 - T1.orv"},
    {"304 and another category", 2, "3>Games", true, "", "", 200,
     "Moved: Orvelan/Tools/2 - T2.orv -> Orvelan/Games/2 - T2.orv", "Games/2 - T2.orv"},
    {"public-domain status changed: asked without validators", 3, "2>Tools", false, "", "", 200,
     "Changed: Orvelan/Tools/3 - T3.orv (earlier version in .history/STAMP/)",
     "Tools/3 - T3.orv", true},
    {"new bytes and a new title", 6, "2>Tools", true, "", Source(6, "Renamed"), 200,
     "Changed: Orvelan/Tools/6 - Renamed.orv (earlier version in .history/STAMP/)",
     "Tools/6 - Renamed.orv", true},
    {"same bytes from a host without validators", kNoValidators, "2>Tools", true, "", "", 200, "",
     "Tools/7 - T7.orv"},
    {"page without code", 8, "2>Tools", true, "gone", "", 200,
     "Gone from the site: #8, kept as Orvelan/Tools/8 - T8.orv", "Tools/8 - T8.orv"},
    {"missing page", 9, "2>Tools", true, "missing", "", 200,
     "Gone from the site: #9, kept as Orvelan/Tools/9 - T9.orv", "Tools/9 - T9.orv"},
    {"source 410", 10, "2>Tools", true, "", "", 410,
     "Gone from the site: #10, kept as Orvelan/Tools/10 - T10.orv", "Tools/10 - T10.orv"},
};

const Change* ChangeOf(int n) {
  for (const Change& c : kChanges) {
    if (c.entry == n) return &c;
  }
  return nullptr;
}

void AddIndex(ScriptedSite& site) {
  site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
  site.Route(kIndexPath + "?cat=2", HtmlPageResponse("<a href=codearcs.php?code=" +
                                                     std::to_string(kLast) + ">last</a>\n"));
}

std::string SourceResponse(int n, int status, const std::string& body) {
  std::vector<std::string> headers;
  if (n != kNoValidators) headers = {"ETag: " + Etag(n), "Last-Modified: " + kModified};
  return PlainResponse("HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Gone"),
                       headers, body);
}

// The site of the first run: every entry in Tools, public domain.
void AddFirstSite(ScriptedSite& site) {
  AddIndex(site);
  for (int n = 1; n <= kLast; ++n) {
    site.Route(EntryTarget(n), EntryPageResponse("2>Tools", Link(n), true, "x"));
    site.Route("/codearcs/" + Link(n), SourceResponse(n, 200, Source(n, "T" + std::to_string(n))),
               After::kFin);
  }
}

// The site of the refresh. A source answers 304 only to a request that holds
// both validators the first run recorded, and to one without them as a host
// that has none does: with its bytes (or the new ones).
class ChangedSite {
 public:
  ChangedSite() {
    AddIndex(site_);
    for (int n = 1; n <= kLast; ++n) {
      const Change* change = ChangeOf(n);
      const Change same{"", n, "2>Tools", true, "", "", 200, "", ""};
      const Change& c = change ? *change : same;
      if (c.page == "gone") {
        site_.Route(EntryTarget(n), ChunkedResponse("HTTP/1.1 200 OK", {}, {"ERROR: Internal error"}));
      } else if (c.page == "missing") {
        site_.Route(EntryTarget(n), PlainResponse("HTTP/1.1 404 Not Found", {}, "missing\n"));
      } else {
        site_.Route(EntryTarget(n), EntryPageResponse(c.category, Link(n), c.public_domain, "x"));
      }
      site_.Route("/codearcs/" + Link(n), [this, c, n](HostConnection& connection,
                                                       const std::string& head) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          heads_[n] = head;
        }
        const bool validators =
            head.find("\r\nIf-None-Match: " + Etag(n) + "\r\n") != std::string::npos &&
            head.find("\r\nIf-Modified-Since: " + kModified + "\r\n") != std::string::npos;
        std::string body = c.source.empty() ? Source(n, "T" + std::to_string(n)) : c.source;
        if (c.status != 200) {
          connection.Send(SourceResponse(n, c.status, "gone\n"));
        } else if (validators && c.source.empty()) {
          connection.Send("HTTP/1.1 304 Not Modified\r\nETag: " + Etag(n) + "\r\n\r\n");
        } else {
          connection.Send(SourceResponse(n, 200, body));
        }
        return true;
      });
    }
  }

  std::string head(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_[n];
  }

 private:
  std::mutex mutex_;
  std::map<int, std::string> heads_;  // protected by mutex_
  ScriptedSite site_;                 // last: its threads stop before the heads go
};

RunOptions PromptAnswered() {
  RunOptions options;
  options.input = "\n";
  return options;
}

RunResult Refresh(const TempDir& dir) {
  return RunCommand({dir.Path(kProgramFileName), "--refresh"}, dir.path(), PromptAnswered());
}

// The first run: the site as first published, mirrored whole into dir.
void MirrorTheFirstSite(const TempDir& dir) {
  ScriptedSite site;
  AddFirstSite(site);
  const RunResult first = RunProgram(dir.path(), PromptAnswered());
  ASSERT_EQ(first.exit_status, 0) << first.out;
}

timespec Mtime(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mtim;
}

std::string History(const std::string& stamp_dir, const std::string& path) {
  return ".history/" + stamp_dir + "/Orvelan/" + path;
}

TEST(Refresh, EachChangeOfTheSiteReachesTheArchiveAndItsRecords) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstSite(dir));
  const std::map<std::string, std::string> before = ReadTree(dir.path());
  std::map<int, timespec> mtimes;
  for (int n = 1; n <= kLast; ++n) {
    mtimes[n] = Mtime(dir.Path("Orvelan/Tools/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv"));
  }

  ChangedSite site;
  const RunResult refresh = Refresh(dir);
  ASSERT_EQ(refresh.exit_status, 0) << refresh.out;
  const std::map<std::string, std::string> after = ReadTree(dir.path());
  std::string stamp;
  for (const auto& [path, bytes] : after) {
    if (path.starts_with(".history/")) stamp = path.substr(9, path.find('/', 9) - 9);
  }
  ASSERT_EQ(stamp.size(), 16u) << "20261218T010203Z";

  for (const Change& c : kChanges) {
    const std::string number = std::to_string(c.entry);
    const std::string earlier = "Tools/" + number + " - T" + number + ".orv";
    std::string line = c.line;
    if (const size_t at = line.find("STAMP"); at != std::string::npos) line.replace(at, 5, stamp);
    EXPECT_EQ(LinesStartingWith(refresh.out, line.empty() ? "\x01" : line).size(),
              line.empty() ? 0u : 1u)
        << c.name << "\n" << refresh.out;
    ASSERT_TRUE(after.contains("Orvelan/" + c.path)) << c.name;
    EXPECT_EQ(after.contains(History(stamp, earlier)), c.history) << c.name;
    if (c.history) {
      EXPECT_EQ(after.at(History(stamp, earlier)), before.at("Orvelan/" + earlier)) << c.name;
    } else {
      EXPECT_EQ(after.at("Orvelan/" + c.path), before.at("Orvelan/" + earlier)) << c.name;
    }
    if (c.line.empty()) {
      EXPECT_EQ(Mtime(dir.Path("Orvelan/" + c.path)).tv_nsec, mtimes[c.entry].tv_nsec) << c.name;
    }
  }
  // The validators go back exactly as recorded, and not where the bytes
  // depend on the page's changed status.
  EXPECT_NE(site.head(1).find("\r\nIf-None-Match: \"v1\"\r\nIf-Modified-Since: " + kModified +
                             "\r\n\r\n"),
            std::string::npos)
      << site.head(1);
  EXPECT_EQ(site.head(3).find("If-None-Match"), std::string::npos) << site.head(3);
  EXPECT_EQ(site.head(kNoValidators).find("If-"), std::string::npos);
  // The page's status reaches the file.
  EXPECT_TRUE(after.at("Orvelan/Tools/3 - T3.orv").starts_with("\r\n; ---")) << "warning block";
  EXPECT_EQ(LinesStartingWith(refresh.out, "Refresh: ").at(0),
            "Refresh: 10 rechecked, 4 unchanged, 2 changed, 1 moved, 3 gone from the site");

  // One manifest line per file, history included; both checkers agree.
  const RunResult check = RunCommand({"/usr/bin/sha256sum", "--check", "--strict", kManifestName},
                                     dir.path());
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), kLast - 2 + 2) << check.out;
  const RunResult verify = RunCommand({ARCHIVE_VERIFY_EXE, dir.path()});
  EXPECT_EQ(verify.exit_status, 0) << verify.out;
  EXPECT_NE(verify.out.find("Verified 12 files: 12 intact"), std::string::npos) << verify.out;

  // The replaced version's line says where it went and what took its place.
  const std::string provenance = after.at(kProvenanceName);
  EXPECT_NE(provenance.find("{\"path\":\"" + History(stamp, "Tools/6 - T6.orv") + "\""),
            std::string::npos);
  EXPECT_NE(provenance.find(",\"by\":\"Orvelan/Tools/6 - Renamed.orv\"}"), std::string::npos)
      << provenance;
}

// Two files for one entry number: the one its latest provenance line names is
// the entry's; the other is left alone.
TEST(Refresh, OfTwoFilesForOneNumberTheRecordedOneIsRefreshed) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstSite(dir));
  // First in path order, but not the file the log names for entry 6.
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/Aside/6 - Copy.orv"), "copy\r\n"));
  ChangedSite site;
  const RunResult refresh = Refresh(dir);
  EXPECT_NE(refresh.out.find("Changed: Orvelan/Tools/6 - Renamed.orv"), std::string::npos)
      << refresh.out;
  EXPECT_EQ(ReadFileBytes(dir.Path("Orvelan/Aside/6 - Copy.orv")), "copy\r\n");
}

// A refresh killed part-way, as it leaves the archive at each point: the
// next refresh completes its records, and the manifest checks again.
TEST(Refresh, TheNextRefreshCompletesOneKilledPartWay) {
  const std::string replaced = "Orvelan/Tools/11 - T11.orv";
  const std::string history = ".history/20261218T010203Z/" + replaced;
  const std::string moved_from = "Orvelan/Tools/2 - T2.orv";
  const std::string moved_to = "Orvelan/Games/2 - T2.orv";
  // Moves entry 2's file where the changed site's category puts it, with
  // or without the manifest line the killed run appended for it.
  const auto move = [&](const TempDir& dir, bool recorded) {
    std::filesystem::create_directories(dir.Path("Orvelan/Games"));
    std::filesystem::rename(dir.Path(moved_from), dir.Path(moved_to));
    if (!recorded) return;
    std::string digest;
    for (const ManifestRecord& record :
         ParseManifest(ReadFileBytes(dir.Path(kManifestName)).value_or(""))) {
      if (record.path == moved_from) digest = record.sha256;
    }
    std::ofstream(dir.Path(kManifestName), std::ios::app) << ManifestLine(digest, moved_to);
  };
  const struct {
    const char* name;
    std::function<void(const TempDir&)> kill;
  } cases[] = {
      {"between the history and its records",
       [&](const TempDir& dir) {
         const std::string earlier = ReadFileBytes(dir.Path(replaced)).value_or("");
         ASSERT_TRUE(WriteFileBytes(dir.Path(history), earlier));
         ASSERT_TRUE(WriteFileBytes(dir.Path(replaced), "new\r\n"));
       }},
      {"after a move, before the manifest's rewrite",
       [&](const TempDir& dir) { move(dir, true); }},
      {"after a move, before its records", [&](const TempDir& dir) { move(dir, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(MirrorTheFirstSite(dir));
    const std::string earlier = ReadFileBytes(dir.Path(replaced)).value_or("");
    c.kill(dir);
    ChangedSite site;
    const RunResult refresh = Refresh(dir);
    EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
    const RunResult check = RunCommand(
        {"/usr/bin/sha256sum", "--check", "--strict", kManifestName}, dir.path());
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    const RunResult verify = RunCommand({ARCHIVE_VERIFY_EXE, dir.path()});
    EXPECT_EQ(verify.exit_status, 0) << verify.out;
    EXPECT_TRUE(std::filesystem::exists(dir.Path(moved_to)));
    if (std::filesystem::exists(dir.Path(history))) {
      EXPECT_EQ(ReadFileBytes(dir.Path(history)), earlier);
    }
  }
}

}  // namespace
