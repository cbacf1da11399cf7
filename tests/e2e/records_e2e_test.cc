// What a mirror run records about the files it archives, as other tools read
// it: the manifest through the real sha256sum, the provenance log through
// Python's json module.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/records.h"
#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using After = ScriptedSite::After;

// Entries 1 to kLast; 4 and 5 are built-in skips.
constexpr int kLast = 30;

std::string Link(int n) { return "files/" + std::to_string(n) + ".orv"; }

std::string Source(int n) { return "; Title: T" + std::to_string(n) + "\nline " + std::to_string(n) + "\n"; }

// The index and a category page whose latest entry is `last`.
void AddIndex(ScriptedSite& site, int last) {
  site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
  site.Route(kIndexPath + "?cat=2", HtmlPageResponse("<a href=codearcs.php?code=" +
                                                     std::to_string(last) + ">last</a>\n"));
}

// The index, the category page naming kLast, and every entry page: entry 2's
// category holds a line feed and a carriage return, which reach its directory
// name.
void AddPages(ScriptedSite& site) {
  AddIndex(site, kLast);
  for (int n = 1; n <= kLast; ++n) {
    site.Route(EntryTarget(n), EntryPageResponse(n == 2 ? "2>Line\nFeed\rReturn" : "2>Tools",
                                                 Link(n), true, "x"));
  }
}

void AddSources(ScriptedSite& site, int from, int to) {
  for (int n = from; n <= to; ++n) {
    std::vector<std::string> headers;
    if (n == 3) {
      headers = {"ETag: \"q\\\"b\\\\c\x01" "d\te\"", "Last-Modified: Thu, 17 Dec 2026 21:59:38 GMT"};
    }
    if (n == 6) headers = {"ETag: W/\"plain\""};
    site.Route("/codearcs/" + Link(n), PlainResponse("HTTP/1.1 200 OK", headers, Source(n)),
               After::kFin);
  }
}

RunOptions PromptAnswered() {
  RunOptions options;
  options.input = "\n";
  return options;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Runs the real sha256sum over the manifest in dir; every line must check OK.
void ExpectSha256sumAcceptsTheManifest(const TempDir& dir) {
  const RunResult check =
      RunCommand({"/usr/bin/sha256sum", "--check", "--strict", kManifestName}, dir.path());
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

// The number of lines of the manifest in dir.
size_t ManifestLineCount(const TempDir& dir) {
  return Lines(ReadFileBytes(dir.Path(kManifestName)).value_or("")).size();
}

// The files of a run's archive under their archive names (not temporary ones).
size_t ArchivedFileCount(const TempDir& dir) {
  const auto files = ArchiveFiles(dir.path());
  return std::count_if(files.begin(), files.end(),
                       [](const auto& file) { return file.first.find(" - ") != std::string::npos; });
}

TEST(ArchiveRecords, Sha256sumChecksEveryFileAndPythonReadsEveryValueBack) {
  ScriptedSite site;
  AddPages(site);
  AddSources(site, 1, kLast);
  TempDir dir;
  const RunResult run = RunProgram(dir.path(), PromptAnswered());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(ArchivedFileCount(dir), kLast - 2u);

  ExpectSha256sumAcceptsTheManifest(dir);
  EXPECT_EQ(ManifestLineCount(dir), kLast - 2u);

  // Each line read back; Python holds each record to the file it names.
  const char* script = R"(
import hashlib, json, re, sys
for line in open(sys.argv[1], 'rb').read().decode('utf-8').split('\n')[:-1]:
    r = json.loads(line)
    data = open(r['path'].encode('utf-8'), 'rb').read()
    whole = (hashlib.sha256(data).hexdigest() == r['sha256'] and len(data) == r['bytes'] and
             re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z', r['fetched']) is not None)
    print(r['entry'], r['path'].encode('utf-8').hex(), r['url'], r['status'],
          r['etag'].encode('utf-8').hex() if 'etag' in r else '-',
          r.get('last_modified', '-'), 'whole' if whole else 'NOT WHOLE', list(r))
)";
  const RunResult python = RunCommand({"/usr/bin/python3", "-c", script, kProvenanceName}, dir.path());
  ASSERT_EQ(python.exit_status, 0) << python.err;
  std::vector<std::string> expected;
  for (int n = 1; n <= kLast; ++n) {
    if (n == 4 || n == 5) continue;
    const std::string number = std::to_string(n);
    std::string path = "Orvelan/" + std::string(n == 2 ? "Line\nFeed\rReturn" : "Tools") + "/" +
                       number + " - T" + number + ".orv";
    std::string hex_path;
    for (const unsigned char c : path) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex_path += {kHex[c >> 4], kHex[c & 0xF]};
    }
    std::string etag = "-";
    if (n == 3) etag = "22715c22625c5c630164096522";  // "q\"b\\c\x01d\te"
    if (n == 6) etag = "572f22706c61696e22";          // W/"plain"
    const std::string members = n == 3   ? ", 'etag', 'last_modified'"
                                : n == 6 ? ", 'etag'"
                                         : "";
    expected.push_back(number + " " + hex_path + " http://" TEST_ARCHIVE_HOST "/codearcs/" +
                       Link(n) + " 200 " + etag + " " +
                       (n == 3 ? "Thu, 17 Dec 2026 21:59:38 GMT" : "-") +
                       " whole ['path', 'entry', 'sha256', 'bytes', 'url', 'fetched', 'status'" +
                       members + "]");
  }
  std::vector<std::string> read_back = Lines(python.out);
  std::sort(read_back.begin(), read_back.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(read_back, expected);
}

// A log that cannot take a line (here a directory in its place, as a full disk
// would refuse it): every file archived says so, and the run ends with 1.
TEST(ArchiveRecords, ARecordThatCannotBeWrittenIsSaidAndEndsTheRunWithOne) {
  ScriptedSite site;
  AddPages(site);
  AddSources(site, 1, kLast);
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.Path(std::string(kProvenanceName) + "/x"), ""));
  const RunResult run = RunProgram(dir.path(), PromptAnswered());
  EXPECT_EQ(run.exit_status, 1) << run.out;
  const std::vector<std::string> said = LinesStartingWith(run.out, "Not recorded: ");
  ASSERT_EQ(said.size(), kLast - 2u) << run.out;
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "Not recorded: Orvelan/Tools/7 - T7.orv (cannot write the records)"),
            said.end());
  EXPECT_EQ(ArchivedFileCount(dir), kLast - 2u);
}

// Killed while its last eight downloads are still arriving: every file
// archived before has its lines, the files still arriving have none, and the
// next run records the rest after them.
TEST(ArchiveRecords, ARunKilledDuringDownloadsLeavesWholeLinesForWholeFiles) {
  constexpr int kFirstStalled = kLast - 7;
  TempDir dir;
  {
    ScriptedSite site;
    AddPages(site);
    AddSources(site, 1, kFirstStalled - 1);
    for (int n = kFirstStalled; n <= kLast; ++n) {
      site.Route("/codearcs/" + Link(n), [](HostConnection& c, const std::string&) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n; Title: slow\nhalf");
        c.WaitForPeerClose(120s);
        return false;
      });
    }
    RunOptions kill;
    // Every slot holds a stalled download by then, and each earlier download
    // has ended, since its slot was waited for.
    kill.kill_on_output = "Waiting for thread #0 to finish";
    const RunResult killed = RunProgram(dir.path(), kill);
    ASSERT_TRUE(killed.killed) << killed.out;
  }
  ASSERT_EQ(ArchivedFileCount(dir), kFirstStalled - 3u);
  ExpectSha256sumAcceptsTheManifest(dir);
  EXPECT_EQ(ManifestLineCount(dir), kFirstStalled - 3u);
  const std::vector<std::string> killed_lines =
      Lines(ReadFileBytes(dir.Path(kManifestName)).value_or(""));

  ScriptedSite site;
  AddPages(site);
  AddSources(site, 1, kLast);
  const RunResult next = RunProgram(dir.path(), PromptAnswered());
  ASSERT_EQ(next.exit_status, 0) << next.err;
  ASSERT_EQ(ArchivedFileCount(dir), kLast - 2u);
  ExpectSha256sumAcceptsTheManifest(dir);
  const std::vector<std::string> lines = Lines(ReadFileBytes(dir.Path(kManifestName)).value_or(""));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), kLast - 2u);
  ASSERT_EQ(lines.size(), kLast - 2u);
  EXPECT_TRUE(std::equal(killed_lines.begin(), killed_lines.end(), lines.begin()));
}

// Entries 1 and 6 link the same file, in one category; the host sends it
// with other bytes the second time.
void AddTwoEntriesOfOneName(ScriptedSite& site) {
  AddIndex(site, 6);
  for (const int n : {1, 6}) {
    site.Route(EntryTarget(n), EntryPageResponse("2>Tools", Link(1), true, "x"));
  }
}
const std::string kKept = "; Title: T\nfirst\n";
const std::string kSecond = "; Title: T\nsecond, longer\n";

// What a run of AddTwoEntriesOfOneName comes to when the downloads run one
// after the other: the second finds its name taken, and only the first file
// is kept, whole, and recorded.
void ExpectOnlyTheFirstFileKept(const RunResult& run, const TempDir& dir) {
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_EQ(LinesStartingWith(run.out, "\tNot archived: "),
            std::vector<std::string>{"\tNot archived: 1.orv (name taken)"});
  EXPECT_EQ(LinesStartingWith(run.out, "Run summary: "),
            std::vector<std::string>{"Run summary: 1 archived, 1 not archived, 0 without code, "
                                     "2 missing, 0 lost to a dropped connection, "
                                     "0 refused by a busy host"});
  const std::map<std::string, std::string> files = ArchiveFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string& path = files.begin()->first;
  EXPECT_EQ(path, "Orvelan/Tools/1 - T.orv");
  // The text after the last line end is one more, empty, line.
  EXPECT_EQ(files.begin()->second, "; Title: T\r\nfirst\r\n\r\n");
  // The manifest holds exactly the line sha256sum writes for the kept file.
  const RunResult sha256sum = RunCommand({"/usr/bin/sha256sum", path}, dir.path());
  EXPECT_EQ(ReadFileBytes(dir.Path(kManifestName)), sha256sum.out);
  ExpectSha256sumAcceptsTheManifest(dir);
  EXPECT_EQ(Lines(ReadFileBytes(dir.Path(kProvenanceName)).value_or("")).size(), 1u);
}

// Entry 6's page goes once entry 1's file is recorded.
TEST(ArchiveRecords, OfTwoDownloadsOfOneNameOnlyTheKeptFileIsRecorded) {
  TempDir dir;
  ScriptedSite site;
  AddTwoEntriesOfOneName(site);
  site.Route(EntryTarget(6), [&dir](HostConnection& c, const std::string&) {
    for (int k = 0; k < 3000 && ReadFileBytes(dir.Path(kManifestName)).value_or("").empty(); ++k) {
      c.Pause(10ms);
    }
    return c.Send(EntryPageResponse("2>Tools", Link(1), true, "x"));
  });
  site.Route("/codearcs/" + Link(1), PlainResponse("HTTP/1.1 200 OK", {}, kKept));
  site.Route("/codearcs/" + Link(1), PlainResponse("HTTP/1.1 200 OK", {}, kSecond));
  const RunResult run = RunProgram(dir.path(), PromptAnswered());
  ExpectOnlyTheFirstFileKept(run, dir);
}

// The same two downloads at once: the host holds the first one's body until
// the second download has connected, and gives the second request a while to
// come. It comes only once the first download has ended, since both would
// write one temporary file; so the run ends as the one above.
TEST(ArchiveRecords, OfTwoDownloadsOfOneNameAtOnceTheSecondWaitsForTheFirst) {
  TempDir dir;
  std::promise<void> second_asked;
  std::atomic<bool> overlapped{false};
  ScriptedSite site;  // its threads end before what they use goes
  AddTwoEntriesOfOneName(site);
  site.Route("/codearcs/" + Link(1), [&](HostConnection& c, const std::string&) {
    const int connections = site.connections();
    const std::string answer = PlainResponse("HTTP/1.1 200 OK", {}, kKept);
    const size_t held = answer.size() - std::string("first\n").size();
    if (!c.Send(answer.substr(0, held))) return false;
    site.host().WaitForConnections(connections + 1, 30s);
    overlapped = second_asked.get_future().wait_for(2s) == std::future_status::ready;
    return c.Send(answer.substr(held));
  });
  site.Route("/codearcs/" + Link(1), [&](HostConnection& c, const std::string&) {
    second_asked.set_value();
    return c.Send(PlainResponse("HTTP/1.1 200 OK", {}, kSecond));
  });
  const RunResult run = RunProgram(dir.path(), PromptAnswered());
  EXPECT_FALSE(overlapped) << "the second download asked while the first was being written";
  ExpectOnlyTheFirstFileKept(run, dir);
}

// A link holding a space is requested escaped; the provenance log names the
// address requested.
TEST(ArchiveRecords, ProvenanceNamesTheEscapedAddressRequested) {
  ScriptedSite site;
  AddIndex(site, 1);
  site.Route(EntryTarget(1), EntryPageResponse("2>Tools", "files/a b/1.orv", true, "x"));
  site.Route("/codearcs/files/a%20b/1.orv", PlainResponse("HTTP/1.1 200 OK", {}, Source(1)));
  TempDir dir;
  const RunResult run = RunProgram(dir.path(), PromptAnswered());
  ASSERT_EQ(run.exit_status, 0) << run.out;
  const RunResult python = RunCommand(
      {"/usr/bin/python3", "-c",
       "import json, sys\nfor line in open(sys.argv[1]): print(json.loads(line)['url'])",
       kProvenanceName},
      dir.path());
  ASSERT_EQ(python.exit_status, 0) << python.err;
  EXPECT_EQ(python.out, "http://" TEST_ARCHIVE_HOST "/codearcs/files/a%20b/1.orv\n");
}

}  // namespace
