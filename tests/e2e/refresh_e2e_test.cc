// archive-mirror --refresh against a scripted site that changes between two
// runs: each case is one entry's change, all refreshed in one run over one
// archive.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
// The validator of a source's new bytes.
std::string NewEtag(int n) { return "\"w" + std::to_string(n) + "\""; }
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
    {"new bytes under the same title", 11, "2>Tools", true, "", Source(11, "T11") + "edited\n", 200,
     "Changed: Orvelan/Tools/11 - T11.orv (earlier version in .history/STAMP/)",
     "Tools/11 - T11.orv", true},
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

std::string SourceResponse(int n, int status, const std::string& body,
                           const std::string& etag = "") {
  std::vector<std::string> headers;
  if (n != kNoValidators) {
    headers = {"ETag: " + (etag.empty() ? Etag(n) : etag), "Last-Modified: " + kModified};
  }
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
// both validators of its bytes (the first run's, or the new ones'), and to
// one without them as a host that has none does: with its bytes.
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
        const std::string etag = c.source.empty() ? Etag(n) : NewEtag(n);
        const bool validators =
            head.find("\r\nIf-None-Match: " + etag + "\r\n") != std::string::npos &&
            head.find("\r\nIf-Modified-Since: " + kModified + "\r\n") != std::string::npos;
        std::string body = c.source.empty() ? Source(n, "T" + std::to_string(n)) : c.source;
        if (c.status != 200) {
          connection.Send(SourceResponse(n, c.status, "gone\n"));
        } else if (validators) {
          connection.Send("HTTP/1.1 304 Not Modified\r\nETag: " + etag + "\r\n\r\n");
        } else {
          connection.Send(SourceResponse(n, 200, body, etag));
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
            "Refresh: 10 rechecked, 3 unchanged, 3 changed, 1 moved, 3 gone from the site");

  // One manifest line per file, history included; both checkers agree.
  const RunResult check = RunCommand({"/usr/bin/sha256sum", "--check", "--strict", kManifestName},
                                     dir.path());
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), kLast - 2 + 3) << check.out;
  const RunResult verify = RunCommand({ARCHIVE_VERIFY_EXE, dir.path()});
  EXPECT_EQ(verify.exit_status, 0) << verify.out;
  EXPECT_NE(verify.out.find("Verified 13 files: 13 intact"), std::string::npos) << verify.out;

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

// What an archive's records say, as two refreshes that did the same are
// compared: the STAMP directories of .history/ read "STAMP", and the times a
// run takes for itself read "TIME".
std::string Unstamped(std::string path) {
  if (path.starts_with(".history/")) path.replace(9, path.find('/', 9) - 9, "STAMP");
  return path;
}

struct Records {
  std::map<std::string, std::string> files;     // path -> bytes, below the languages and .history/
  std::multiset<std::string> manifest;          // "DIGEST  PATH", one per line
  std::map<std::string, std::string> latest;    // path -> its latest file record, times as TIME
  std::multiset<std::string> states;            // gone and returned lines: "ENTRY REASON"
};

Records ReadRecords(const std::string& dir) {
  Records records;
  for (auto& [path, bytes] : ReadTree(dir)) {
    if (path.starts_with("Orvelan/") || path.starts_with(".history/")) {
      records.files[Unstamped(path)] = bytes;
    }
  }
  for (const ManifestRecord& record :
       ParseManifest(ReadFileBytes(dir + "/" + kManifestName).value_or(""))) {
    records.manifest.insert(record.sha256 + "  " + Unstamped(record.path));
  }
  std::istringstream log(ReadFileBytes(dir + "/" + kProvenanceName).value_or(""));
  for (std::string line; std::getline(log, line);) {
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) continue;
    if (!object.contains("sha256")) {
      records.states.insert(object["entry"].dump() + " " + object.value("reason", "returned"));
      continue;
    }
    for (const char* time : {"fetched", "superseded", "moved"}) {
      if (object.contains(time)) object[time] = "TIME";
    }
    for (const char* path : {"path", "by", "moved_from"}) {
      if (object.contains(path)) object[path] = Unstamped(object[path]);
    }
    records.latest[object["path"]] = object.dump();
  }
  // Only the files there are: a line of a path left behind is history.
  std::erase_if(records.latest, [&](const auto& line) { return !records.files.contains(line.first); });
  return records;
}

// The console's "Changed:" and "Moved:" lines, STAMP unstamped.
std::multiset<std::string> ChangeLines(const std::string& out) {
  std::multiset<std::string> lines;
  for (const char* prefix : {"Changed: ", "Moved: "}) {
    for (std::string line : LinesStartingWith(out, prefix)) {
      if (const size_t at = line.find(".history/"); at != std::string::npos) {
        line.replace(at + 9, line.find('/', at + 9) - at - 9, "STAMP");
      }
      lines.insert(line);
    }
  }
  return lines;
}

// A refresh killed at each moment of a change, as it leaves the archive
// there: the next refresh ends with the files, the records and the console
// lines of a refresh never stopped. Each state is built from the lines and
// bytes that uninterrupted refresh wrote, so every byte is one the site
// served.
TEST(Refresh, TheNextRefreshCompletesOneKilledPartWay) {
  TempDir first;
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstSite(first));
  const std::string first_log = ReadFileBytes(first.Path(kProvenanceName)).value_or("");
  // The refresh never stopped.
  TempDir whole;
  std::filesystem::copy(first.path(), whole.path(), std::filesystem::copy_options::recursive);
  RunResult reference;
  {
    ChangedSite site;
    reference = Refresh(whole);
  }
  ASSERT_EQ(reference.exit_status, 0) << reference.out;
  const Records expected = ReadRecords(whole.path());
  // Its lines for each change, as a killed refresh wrote them before its renames.
  std::map<std::string, std::string> lines;  // path -> its line, line feed included
  {
    std::istringstream log(ReadFileBytes(whole.Path(kProvenanceName)).value_or("").substr(first_log.size()));
    for (std::string line; std::getline(log, line);) {
      const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
      if (object.contains("sha256")) lines[Unstamped(object["path"])] = line + "\n";
    }
  }
  std::string stamp;
  for (const auto& [path, bytes] : ReadTree(whole.path())) {
    if (path.starts_with(".history/")) stamp = path.substr(9, path.find('/', 9) - 9);
  }
  ASSERT_FALSE(stamp.empty());

  // One change each: entry 6's new version takes a new name, entry 11's its
  // own (its new validators bring 304 from the host), entry 2's file moves.
  struct Replacement {
    std::string earlier, version, temporary;
  };
  const Replacement six{"Orvelan/Tools/6 - T6.orv", "Orvelan/Tools/6 - Renamed.orv",
                        "Orvelan/Tools/6.orv"};
  const Replacement eleven{"Orvelan/Tools/11 - T11.orv", "Orvelan/Tools/11 - T11.orv",
                           "Orvelan/Tools/11.orv"};
  const std::string moved_from = "Orvelan/Tools/2 - T2.orv";
  const std::string moved_to = "Orvelan/Games/2 - T2.orv";
  const auto history = [&](const Replacement& r) { return ".history/" + stamp + "/" + r.earlier; };
  const auto history_line = [&](const Replacement& r) {
    return lines.at(".history/STAMP/" + r.earlier);
  };
  const auto append = [](const TempDir& dir, const char* name, const std::string& bytes) {
    std::ofstream(dir.Path(name), std::ios::app | std::ios::binary) << bytes;
  };
  const auto digest_of = [&](const std::string& path) {
    for (const ManifestRecord& record :
         ParseManifest(ReadFileBytes(whole.Path(kManifestName)).value_or(""))) {
      if (Unstamped(record.path) == Unstamped(path)) return record.sha256;
    }
    return std::string();
  };
  const auto rename = [](const TempDir& dir, const std::string& from, const std::string& to) {
    std::filesystem::create_directories(std::filesystem::path(dir.Path(to)).parent_path());
    std::filesystem::rename(dir.Path(from), dir.Path(to));
  };
  // The moments of a replacement, each after the ones before it.
  enum Moment { kDownloaded, kLinesWritten, kEarlierMoved, kVersionMoved, kManifestTorn, kManifestWritten };
  const auto replace_until = [&](const TempDir& dir, const Replacement& r, Moment moment) {
    ASSERT_TRUE(WriteFileBytes(dir.Path(r.temporary), ReadFileBytes(whole.Path(r.version)).value_or("")));
    if (moment >= kLinesWritten) {
      append(dir, kProvenanceName, history_line(r) + lines.at(r.version));
    }
    if (moment >= kEarlierMoved) rename(dir, r.earlier, history(r));
    if (moment >= kVersionMoved) rename(dir, r.temporary, r.version);
    const std::string manifest =
        ManifestLine(digest_of(history(r)), history(r)) + ManifestLine(digest_of(r.version), r.version);
    if (moment == kManifestTorn) append(dir, kManifestName, manifest.substr(0, 40));
    if (moment >= kManifestWritten) append(dir, kManifestName, manifest);
  };
  enum MoveMoment { kMoveLineWritten, kFileMoved, kMoveManifestWritten };
  const auto move_until = [&](const TempDir& dir, MoveMoment moment) {
    append(dir, kProvenanceName, lines.at(moved_to));
    if (moment >= kFileMoved) rename(dir, moved_from, moved_to);
    if (moment >= kMoveManifestWritten) {
      append(dir, kManifestName, ManifestLine(digest_of(moved_to), moved_to));
    }
  };

  const struct {
    const char* name;
    std::function<void(const TempDir&)> kill;
    std::vector<int> said;  // entries whose change the killed run had said
  } cases[] = {
      {"6: downloaded, before its lines", [&](const TempDir& d) { replace_until(d, six, kDownloaded); }, {}},
      {"6: after its lines, before the renames",
       [&](const TempDir& d) { replace_until(d, six, kLinesWritten); }, {}},
      {"6: between the renames", [&](const TempDir& d) { replace_until(d, six, kEarlierMoved); }, {}},
      {"6: after the renames, before its manifest lines",
       [&](const TempDir& d) { replace_until(d, six, kVersionMoved); }, {}},
      {"6: in the append of its manifest lines",
       [&](const TempDir& d) { replace_until(d, six, kManifestTorn); }, {}},
      {"6: before the manifest's rewrite",
       [&](const TempDir& d) { replace_until(d, six, kManifestWritten); }, {6}},
      {"11: after its lines, before the renames",
       [&](const TempDir& d) { replace_until(d, eleven, kLinesWritten); }, {}},
      {"11: between the renames", [&](const TempDir& d) { replace_until(d, eleven, kEarlierMoved); }, {}},
      {"11: after the renames, before its manifest lines",
       [&](const TempDir& d) { replace_until(d, eleven, kVersionMoved); }, {}},
      {"11: before the manifest's rewrite (its path listed twice)",
       [&](const TempDir& d) { replace_until(d, eleven, kManifestWritten); }, {11}},
      {"2: after its line, before the move", [&](const TempDir& d) { move_until(d, kMoveLineWritten); }, {}},
      {"2: after the move, before its manifest line",
       [&](const TempDir& d) { move_until(d, kFileMoved); }, {}},
      {"2: before the manifest's rewrite",
       [&](const TempDir& d) { move_until(d, kMoveManifestWritten); }, {2}},
      {"6: renamed by a run that wrote no lines first",
       [&](const TempDir& d) {
         replace_until(d, six, kDownloaded);
         rename(d, six.earlier, history(six));
         rename(d, six.temporary, six.version);
       },
       {}},
      {"2: moved by a run that wrote no lines first",
       [&](const TempDir& d) { rename(d, moved_from, moved_to); }, {}},
      {"in the manifest's rewrite, every change written and said",
       [&](const TempDir& d) {
         replace_until(d, six, kManifestWritten);
         replace_until(d, eleven, kManifestWritten);
         move_until(d, kMoveManifestWritten);
         ASSERT_TRUE(WriteFileBytes(d.Path(std::string(kManifestName) + ".new-4194305"),
                                    ReadFileBytes(d.Path(kManifestName)).value_or("").substr(0, 100)));
       },
       {2, 6, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::copy(first.path(), dir.path(), std::filesystem::copy_options::recursive);
    ASSERT_NO_FATAL_FAILURE(c.kill(dir));
    RunResult refresh;
    {
      ChangedSite site;
      refresh = Refresh(dir);
    }
    EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
    const Records records = ReadRecords(dir.path());
    EXPECT_EQ(records.files, expected.files);
    EXPECT_EQ(records.manifest, expected.manifest);
    EXPECT_EQ(records.latest, expected.latest);
    EXPECT_EQ(records.states, expected.states);
    // Said once: by the killed run or by this one.
    std::multiset<std::string> said = ChangeLines(refresh.out);
    for (const int n : c.said) {
      for (const std::string& line : ChangeLines(reference.out)) {
        if (line.find("/" + std::to_string(n) + " - ") != std::string::npos) said.insert(line);
      }
    }
    EXPECT_EQ(said, ChangeLines(reference.out)) << refresh.out;
    const int moved = std::count(c.said.begin(), c.said.end(), 2);
    const int changed = static_cast<int>(c.said.size()) - moved;
    EXPECT_EQ(LinesStartingWith(refresh.out, "Refresh: "),
              std::vector<std::string>{"Refresh: 10 rechecked, " + std::to_string(3 + c.said.size()) +
                                       " unchanged, " + std::to_string(3 - changed) + " changed, " +
                                       std::to_string(1 - moved) + " moved, 3 gone from the site"})
        << refresh.out;
    const RunResult check = RunCommand(
        {"/usr/bin/sha256sum", "--check", "--strict", kManifestName}, dir.path());
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    const RunResult verify = RunCommand({ARCHIVE_VERIFY_EXE, dir.path()});
    EXPECT_EQ(verify.exit_status, 0) << verify.out;
    for (const std::string& path : ListTree(dir.path())) {
      EXPECT_FALSE(path.starts_with(std::string(kManifestName) + ".new-")) << path;
    }
  }
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The archive's gone and returned lines, in log order: "ENTRY gone REASON
// PATH" or "ENTRY returned PATH", and each one's time.
std::vector<std::pair<std::string, std::string>> StateLines(const TempDir& dir) {
  std::vector<std::pair<std::string, std::string>> states;
  std::istringstream log(ReadFileBytes(dir.Path(kProvenanceName)).value_or(""));
  for (std::string line; std::getline(log, line);) {
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.contains("gone")) {
      states.emplace_back(object["entry"].dump() + " gone " + object["reason"].get<std::string>() +
                              " " + object["path"].get<std::string>(),
                          object["gone"]);
    } else if (object.contains("returned")) {
      states.emplace_back(object["entry"].dump() + " returned " + object["path"].get<std::string>(),
                          object["returned"]);
    }
  }
  return states;
}

// A gone entry is recorded by the first refresh that finds it gone, said
// again with its date by later ones, and recorded as returned when the site
// has it again; the gone entries listed by jq from the log are those.
TEST(Refresh, AGoneEntryIsRecordedOnceSaidAgainAndRecordedWhenItReturns) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstSite(dir));
  const struct {
    int entry;
    const char* reason;
  } gone[] = {{8, "no code"}, {9, "missing"}, {10, "status 410"}};
  const auto path = [](int n) {
    return "Orvelan/Tools/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv";
  };
  std::vector<std::string> recorded;
  for (const auto& g : gone) {
    recorded.push_back(std::to_string(g.entry) + " gone " + g.reason + " " + path(g.entry));
  }
  const auto said = [](const RunResult& run, const char* prefix) {
    return LinesStartingWith(run.out, prefix);
  };
  std::string since;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ChangedSite site;
    const RunResult refresh = Refresh(dir);
    EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
    const auto states = StateLines(dir);
    std::vector<std::string> lines;
    for (const auto& [line, time] : states) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, Sorted(recorded));
    if (states.empty()) continue;
    since = states.front().second.substr(0, 10);
    for (const auto& g : gone) {
      const std::string line = "Gone from the site: #" + std::to_string(g.entry) + ", kept as " +
                               path(g.entry) + (round == 1 ? "" : " (since " + since + ")");
      EXPECT_EQ(said(refresh, ("Gone from the site: #" + std::to_string(g.entry) + ",").c_str()),
                std::vector<std::string>{line})
          << refresh.out;
    }
  }
  const std::string list_gone =
      "jq -sc 'map(select(.gone or .returned)) | group_by(.entry) | map(last | select(.gone)) | "
      ".[] | [.entry, .path]' " + std::string(kProvenanceName);
  RunResult listed = RunCommand({"/bin/sh", "-c", list_gone}, dir.path());
  EXPECT_EQ(listed.out, "[8,\"" + path(8) + "\"]\n[9,\"" + path(9) + "\"]\n[10,\"" + path(10) + "\"]\n")
      << listed.err;

  // The site as first published has them all again.
  {
    ScriptedSite site;
    AddFirstSite(site);
    const RunResult back = Refresh(dir);
    EXPECT_EQ(back.exit_status, 0) << back.out;
    EXPECT_TRUE(said(back, "Gone from the site").empty()) << back.out;
  }
  std::vector<std::string> lines;
  for (const auto& [line, time] : StateLines(dir)) lines.push_back(line);
  for (const auto& g : gone) recorded.push_back(std::to_string(g.entry) + " returned " + path(g.entry));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, Sorted(recorded));
  listed = RunCommand({"/bin/sh", "-c", list_gone}, dir.path());
  EXPECT_EQ(listed.out, "") << listed.err;
  const RunResult verify = RunCommand({ARCHIVE_VERIFY_EXE, dir.path()});
  EXPECT_EQ(verify.exit_status, 0) << verify.out;
}

// A refresh that starts in the second of an earlier one's history keeps its
// earlier versions in a directory of its own, STAMP-2.
TEST(Refresh, ARefreshInTheSecondOfAnEarlierOneKeepsItsHistoryApart) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstSite(dir));
  // The earlier refresh's history, for every second this one can start in.
  std::set<std::string> taken;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 120; ++t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    taken.insert(stamp);
    std::filesystem::create_directories(dir.Path(".history/" + std::string(stamp)));
  }
  const std::optional<std::string> earlier = ReadFileBytes(dir.Path("Orvelan/Tools/6 - T6.orv"));
  ChangedSite site;
  const RunResult refresh = Refresh(dir);
  EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
  const std::vector<std::string> changed = LinesStartingWith(refresh.out, "Changed: Orvelan/Tools/6 - ");
  ASSERT_EQ(changed.size(), 1u) << refresh.out;
  const size_t at = changed[0].find(".history/") + 9;
  const std::string stamp = changed[0].substr(at, changed[0].find('/', at) - at);
  ASSERT_TRUE(stamp.ends_with("-2")) << changed[0];
  EXPECT_TRUE(taken.contains(stamp.substr(0, stamp.size() - 2))) << stamp;
  EXPECT_EQ(ReadFileBytes(dir.Path(".history/" + stamp + "/Orvelan/Tools/6 - T6.orv")), earlier);
}

// Addresses with bytes that are not ASCII, as pages give them: the
// validators recorded for each go back with the request for the same bytes.
TEST(Refresh, AnAddressThatIsNotAsciiGetsItsValidatorsBack) {
  const struct {
    int entry;
    std::string link;
  } cases[] = {{1, "caf\xE9/1.orv"}, {2, "caf\xC3\xA9/2.orv"}, {3, "files/3.orv"}};
  constexpr int kLastHere = 3;
  const auto add_pages = [&](ScriptedSite& site) {
    site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
    site.Route(kIndexPath + "?cat=2", HtmlPageResponse("<a href=codearcs.php?code=" +
                                                       std::to_string(kLastHere) + ">last</a>\n"));
    for (const auto& c : cases) {
      site.Route(EntryTarget(c.entry), EntryPageResponse("2>Tools", c.link, true, "x"));
    }
  };
  TempDir dir;
  {
    ScriptedSite site;
    add_pages(site);
    for (const auto& c : cases) {
      site.Route("/codearcs/" + c.link, SourceResponse(c.entry, 200, Source(c.entry, "T")), After::kFin);
    }
    const RunResult first = RunProgram(dir.path(), PromptAnswered());
    ASSERT_EQ(first.exit_status, 0) << first.out;
  }
  // Every answer is 304: the entry directory is left as it was.
  const timespec dir_mtime = Mtime(dir.Path("Orvelan/Tools"));
  std::mutex mutex;
  std::map<int, std::string> heads;
  {
    ScriptedSite site;
    add_pages(site);
    for (const auto& c : cases) {
      site.Route("/codearcs/" + c.link, [&, c](HostConnection& connection, const std::string& head) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          heads[c.entry] = head;
        }
        if (head.find("\r\nIf-None-Match: " + Etag(c.entry) + "\r\n") != std::string::npos) {
          connection.Send("HTTP/1.1 304 Not Modified\r\nETag: " + Etag(c.entry) + "\r\n\r\n");
        } else {
          connection.Send(SourceResponse(c.entry, 200, Source(c.entry, "T")));
        }
        return true;
      });
    }
    const RunResult refresh = Refresh(dir);
    EXPECT_EQ(refresh.exit_status, 0) << refresh.out;
  }
  for (const auto& c : cases) {
    EXPECT_NE(heads[c.entry].find("\r\nIf-None-Match: " + Etag(c.entry) + "\r\nIf-Modified-Since: " +
                                  kModified + "\r\n"),
              std::string::npos)
        << c.link << "\n" << heads[c.entry];
  }
  EXPECT_EQ(Mtime(dir.Path("Orvelan/Tools")).tv_nsec, dir_mtime.tv_nsec);
  EXPECT_EQ(Mtime(dir.Path("Orvelan/Tools")).tv_sec, dir_mtime.tv_sec);
}

}  // namespace
