// Runs of archive-verify on archives written by the test, and beside runs of
// the mirror.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/archive_site.h"
#include "support/program_run.h"
#include "support/scripted_site.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using After = ScriptedSite::After;

const std::string kWrongDigest(64, '0');

std::string AbsolutePath(const std::string& path) {
  char absolute[PATH_MAX];
  return realpath(path.c_str(), absolute) ? absolute : path;
}

// The manifest lines the real sha256sum writes for paths, relative to dir.
std::string Sha256sum(const std::string& dir, const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {"/usr/bin/sha256sum"};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const RunResult run = RunCommand(argv, dir);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return run.out;
}

// A run of archive-verify with args on the archive in dir.
RunResult Verify(const std::vector<std::string>& args, const std::string& dir) {
  std::vector<std::string> argv = {ARCHIVE_VERIFY_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(dir);
  return RunCommand(argv);
}

// The tree under dir, path -> bytes, without the archive's lock file.
std::map<std::string, std::string> TreeWithoutLock(const std::string& dir) {
  std::map<std::string, std::string> tree = ReadTree(dir);
  tree.erase("archive/.archive-mirror.lock");
  return tree;
}

TEST(VerifyEndToEnd, ReportsThenRepairsThenAdoptsAndNeverTouchesWhatLiesOutside) {
  TempDir dir;
  const std::string archive = dir.Path("archive");
  const std::string intact = "Orvelan/Games/1 - A.orv", damaged = "Orvelan/Games/2 - B.orv",
                    deleted = "Tessaric/Tools/3 - C.tsq", twice = "Orvelan/Games/6 - F.orv",
                    copied = "Tessaric/Tools/8 - H.tsq", line_feed = "Tessaric/Line\nFeed/9 - N.tsq";
  for (const std::string& path : {intact, damaged, deleted, twice}) {
    ASSERT_TRUE(WriteFileBytes(archive + "/" + path, "; Title: " + path + "\r\ncode\r\n"));
  }
  // What is not an archived file: the records' neighbours, a download's
  // temporary name, an earlier quarantined copy, and a file outside the archive.
  ASSERT_TRUE(WriteFileBytes(archive + "/catalogue.csv", "csv"));
  ASSERT_TRUE(WriteFileBytes(archive + "/Orvelan/Games/9.orv", "partial"));
  ASSERT_TRUE(WriteFileBytes(archive + "/.quarantine/" + damaged, "earlier"));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/7 - O.orv"), "outside"));
  // sha256sum's lines; an earlier wrong line for the file recorded twice;
  // lines naming the outside file, each with a wrong digest; a line that is
  // none; a torn last line.
  const std::string outside_lines = kWrongDigest + "  ../Orvelan/7 - O.orv\n" + kWrongDigest +
                                    "  " + dir.Path("Orvelan/7 - O.orv") + "\n" + kWrongDigest +
                                    "  Orvelan/../../Orvelan/7 - O.orv\n" + kWrongDigest +
                                    "  Orvelan/./7 - O.orv\n";
  const std::string kept = Sha256sum(archive, {intact}) + kWrongDigest + "  " + twice + "\n" +
                           outside_lines + "not a manifest line\n" + Sha256sum(archive, {twice});
  const std::string manifest = kept + Sha256sum(archive, {damaged, deleted}) + kWrongDigest +
                               "  " + intact;
  ASSERT_TRUE(WriteFileBytes(archive + "/manifest-sha256.txt", manifest));

  std::string bytes = ReadFileBytes(archive + "/" + damaged).value_or("");
  bytes[3] ^= 0x01;
  ASSERT_TRUE(WriteFileBytes(archive + "/" + damaged, bytes));
  ASSERT_EQ(std::remove((archive + "/" + deleted).c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(archive + "/" + copied, ReadFileBytes(archive + "/" + intact).value_or("")));
  ASSERT_TRUE(WriteFileBytes(archive + "/" + line_feed, "n"));
  const std::map<std::string, std::string> before = TreeWithoutLock(dir.path());
  const std::vector<std::string> findings = {"changed: " + damaged,
                                             "\\unrecorded: Tessaric/Line\\nFeed/9 - N.tsq",
                                             "missing: " + deleted, "unrecorded: " + copied};

  const RunResult report = Verify({}, archive);
  EXPECT_EQ(report.exit_status, 1) << report.err;
  EXPECT_EQ(report.err, "");
  std::vector<std::string> lines = findings;
  lines.push_back("Verified 6 files: 2 intact, 1 changed, 1 missing, 2 unrecorded");
  EXPECT_EQ(SplitConsoleLines(report.out), lines) << report.out;
  EXPECT_EQ(TreeWithoutLock(dir.path()), before);

  // The changed file goes beside the earlier copy; the lines of the changed
  // and missing files go, and so does the earlier line of the file recorded
  // twice; every other line stays as it was.
  const RunResult repair = Verify({"--repair"}, archive);
  EXPECT_EQ(repair.exit_status, 1) << "an unrecorded file remains";
  EXPECT_EQ(repair.err, "");
  lines.push_back("Repaired: 1 moved to .quarantine/, 2 removed from manifest-sha256.txt");
  EXPECT_EQ(SplitConsoleLines(repair.out), lines) << repair.out;
  std::map<std::string, std::string> expected = before;
  expected.erase("archive/" + damaged);
  expected["archive/.quarantine/" + damaged + ".1"] = bytes;
  const std::string rewritten = Sha256sum(archive, {intact}) + outside_lines +
                                "not a manifest line\n" + Sha256sum(archive, {twice});
  expected["archive/manifest-sha256.txt"] = rewritten;
  EXPECT_EQ(TreeWithoutLock(dir.path()), expected);

  const RunResult adopt = Verify({"--adopt"}, archive);
  EXPECT_EQ(adopt.exit_status, 0) << adopt.err;
  EXPECT_EQ(SplitConsoleLines(adopt.out),
            (std::vector<std::string>{
                findings[1], findings[3],
                "Verified 4 files: 2 intact, 0 changed, 0 missing, 2 unrecorded",
                "Adopted: 2 recorded in manifest-sha256.txt and provenance.jsonl"}))
      << adopt.out;
  EXPECT_EQ(ReadFileBytes(archive + "/manifest-sha256.txt"),
            rewritten + Sha256sum(archive, {line_feed, copied}));
  const std::string provenance = ReadFileBytes(archive + "/provenance.jsonl").value_or("");
  EXPECT_NE(provenance.find("{\"path\":\"" + copied + "\",\"entry\":8,"), std::string::npos)
      << provenance;
  EXPECT_NE(provenance.find("\"adopted\":true"), std::string::npos) << provenance;
  EXPECT_EQ(provenance.find("\"url\""), std::string::npos) << provenance;

  const RunResult clean = Verify({}, archive);
  EXPECT_EQ(clean.exit_status, 0) << clean.out;
  EXPECT_EQ(SplitConsoleLines(clean.out),
            std::vector<std::string>{"Verified 4 files: 4 intact, 0 changed, 0 missing, 0 unrecorded"});
  EXPECT_EQ(ReadFileBytes(dir.Path("Orvelan/7 - O.orv")), "outside");
}

// Another process holds the archive's lock: verify refuses with status 4 and
// reads and writes nothing. A verify that holds the lock (blocked writing its
// findings to a full pipe) keeps a mirror run off the same way.
TEST(VerifyEndToEnd, RepairMovesNothingThroughAQuarantineThatIsALink) {
  TempDir dir;
  const std::string archive = dir.Path("archive");
  const std::string damaged = "Orvelan/Games/2 - B.orv";
  ASSERT_TRUE(WriteFileBytes(archive + "/" + damaged, "; Title: B\r\n"));
  ASSERT_TRUE(WriteFileBytes(archive + "/manifest-sha256.txt", kWrongDigest + "  " + damaged + "\n"));
  ASSERT_TRUE(WriteFileBytes(dir.Path("elsewhere/kept"), "kept"));
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), (archive + "/.quarantine").c_str()), 0);
  const std::map<std::string, std::string> before = TreeWithoutLock(dir.path());

  const RunResult repair = Verify({"--repair"}, archive);
  EXPECT_EQ(repair.exit_status, 1);
  EXPECT_NE(repair.err.find("cannot move " + damaged), std::string::npos) << repair.err;
  EXPECT_EQ(TreeWithoutLock(dir.path()), before);
}

// --adopt that cannot write a provenance line (a directory holds its name)
// says which file it could not adopt and exits with status 1.
TEST(VerifyEndToEnd, AdoptThatCannotRecordExitsWithStatus1) {
  TempDir dir;
  const std::string archive = dir.Path("archive");
  const std::string unrecorded = "Orvelan/Games/1 - A.orv";
  ASSERT_TRUE(WriteFileBytes(archive + "/" + unrecorded, "; Title: A\r\n"));
  ASSERT_EQ(mkdir((archive + "/provenance.jsonl").c_str(), 0777), 0);
  const RunResult adopt = Verify({"--adopt"}, archive);
  EXPECT_EQ(adopt.exit_status, 1) << adopt.out;
  EXPECT_NE(adopt.err.find("cannot adopt " + unrecorded), std::string::npos) << adopt.err;
}

TEST(VerifyEndToEnd, TheArchiveLockKeepsVerifyAndTheMirrorApart) {
  TempDir dir;
  for (int n = 1; n <= 1000; ++n) {
    ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/" + std::string(100, 'c') + "/" + std::to_string(n) + " - T.orv"), "x"));
  }
  const std::string lock_path = dir.Path(".archive-mirror.lock");
  {
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const std::vector<std::string> tree = ListTree(dir.path());
    const RunResult held = Verify({"--adopt"}, dir.path());
    EXPECT_EQ(held.exit_status, 4);
    EXPECT_EQ(held.err,
              "archive-verify: another run is using the archive in " + AbsolutePath(dir.path()) + "\n");
    EXPECT_EQ(held.out, "");
    EXPECT_EQ(ListTree(dir.path()), tree);
    close(fd);
  }

  const std::optional<std::string> mirror = CopyProgram(dir.path());
  ASSERT_TRUE(mirror);
  // 1,000 findings are more than a pipe holds: verify blocks in its output,
  // holding the lock, once it has printed its first line.
  FILE* output = popen((std::string(ARCHIVE_VERIFY_EXE) + " '" + dir.path() + "'").c_str(), "r");
  ASSERT_NE(output, nullptr);
  EXPECT_NE(std::fgetc(output), EOF);
  const RunResult refused = RunCommand({*mirror}, dir.path());
  EXPECT_EQ(refused.exit_status, 4);
  EXPECT_EQ(refused.err,
            "archive-mirror: another run is using the archive in " + AbsolutePath(dir.path()) + "\n");
  while (std::fgetc(output) != EOF) {
  }
  EXPECT_EQ(pclose(output), 1 << 8) << "verify's exit status 1";
}

// Entries 1 to kLast of one category, all with code; 4 and 5 are built-in
// skips. Sources from `stalled` on send half their body and wait.
constexpr int kLast = 14;

std::string Link(int n) { return "files/" + std::to_string(n) + ".orv"; }

std::string ArchivedPath(int n) {
  return "Orvelan/Tools/" + std::to_string(n) + " - T" + std::to_string(n) + ".orv";
}

void AddSite(ScriptedSite& site, int stalled = kLast + 1) {
  site.Route(kIndexPath, HtmlPageResponse("<p><a href=\"codearcs.php?cat=2\">Tools</a>\n"));
  site.Route(kIndexPath + "?cat=2", HtmlPageResponse("<a href=codearcs.php?code=" +
                                                     std::to_string(kLast) + ">last</a>\n"));
  for (int n = 1; n <= kLast; ++n) {
    site.Route(EntryTarget(n), EntryPageResponse("2>Tools", Link(n), true, "x"));
    if (n < stalled) {
      site.Route("/codearcs/" + Link(n),
                 PlainResponse("HTTP/1.1 200 OK", {}, "; Title: T" + std::to_string(n) + "\n"),
                 After::kFin);
    } else {
      site.Route("/codearcs/" + Link(n), [](HostConnection& c, const std::string&) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n; Title: slow\nhalf");
        c.WaitForPeerClose(120s);
        return false;
      });
    }
  }
}

RunOptions PromptAnswered() {
  RunOptions options;
  options.input = "\n";
  return options;
}

std::string Summary(int intact, int changed, int missing, int unrecorded) {
  return "Verified " + std::to_string(intact + changed + missing + unrecorded) + " files: " +
         std::to_string(intact) + " intact, " + std::to_string(changed) + " changed, " +
         std::to_string(missing) + " missing, " + std::to_string(unrecorded) + " unrecorded";
}

// A damaged file moved away by --repair is fetched again by the next mirror
// run, its quarantined copy kept.
TEST(VerifyEndToEnd, RepairLetsTheNextMirrorRunFetchTheDamagedEntryAgain) {
  TempDir dir;
  ScriptedSite site;
  AddSite(site);
  const RunResult first = RunProgram(dir.path(), PromptAnswered());
  ASSERT_EQ(first.exit_status, 0) << first.err;
  const std::string damaged = dir.Path(ArchivedPath(7));
  const std::string good = ReadFileBytes(damaged).value_or("");
  ASSERT_TRUE(WriteFileBytes(damaged, "; Title: T8\r\n"));

  const RunResult repair = Verify({"--repair"}, dir.path());
  EXPECT_EQ(repair.exit_status, 0) << repair.out << repair.err;
  EXPECT_EQ(SplitConsoleLines(repair.out),
            (std::vector<std::string>{"changed: " + ArchivedPath(7), Summary(11, 1, 0, 0),
                                      "Repaired: 1 moved to .quarantine/, 1 removed from "
                                      "manifest-sha256.txt"}));
  const size_t requests = site.targets().size();
  const RunResult second = RunProgram(dir.path(), PromptAnswered());
  ASSERT_EQ(second.exit_status, 0) << second.err;
  const std::vector<std::string> targets = site.targets();
  EXPECT_EQ(std::vector<std::string>(targets.end() - 2, targets.end()),
            (std::vector<std::string>{EntryTarget(7), "/codearcs/" + Link(7)}));
  EXPECT_EQ(targets.size(), requests + 4) << "the index, its category, entry 7 and its source";
  EXPECT_EQ(ReadFileBytes(damaged), good);
  EXPECT_EQ(ReadFileBytes(dir.Path(".quarantine/" + ArchivedPath(7))), "; Title: T8\r\n");

  const RunResult clean = Verify({}, dir.path());
  EXPECT_EQ(clean.exit_status, 0) << clean.out;
  EXPECT_EQ(SplitConsoleLines(clean.out), std::vector<std::string>{Summary(12, 0, 0, 0)});
}

// A run killed with SIGKILL while eight downloads are arriving: what it
// archived is intact and recorded, its partial downloads are not archived
// files. A file that landed without its line (a kill between the two) is
// unrecorded until --adopt records it.
TEST(VerifyEndToEnd, AfterAKilledRunOnlyFilesWithoutTheirLineAreUnrecordedAndAdoptRecordsThem) {
  constexpr int kFirstStalled = kLast - 7;
  TempDir dir;
  {
    ScriptedSite site;
    AddSite(site, kFirstStalled);
    RunOptions kill;
    // Every slot holds a stalled download by then, and each earlier download
    // has ended, since its slot was waited for.
    kill.kill_on_output = "Waiting for thread #0 to finish";
    const RunResult killed = RunProgram(dir.path(), kill);
    ASSERT_TRUE(killed.killed) << killed.out;
  }
  const std::map<std::string, std::string> tree = ReadTree(dir.path());
  const RunResult after_kill = Verify({}, dir.path());
  EXPECT_EQ(after_kill.exit_status, 0) << after_kill.out;
  EXPECT_EQ(SplitConsoleLines(after_kill.out), std::vector<std::string>{Summary(4, 0, 0, 0)});
  EXPECT_EQ(ReadTree(dir.path()), tree);

  // The state a kill between a file's rename and its line leaves.
  std::string manifest = ReadFileBytes(dir.Path("manifest-sha256.txt")).value_or("");
  ASSERT_TRUE(manifest.ends_with("\n"));
  manifest.pop_back();
  const std::string last = manifest.substr(manifest.rfind('\n') + 1 + 66);
  ASSERT_TRUE(WriteFileBytes(dir.Path("manifest-sha256.txt"), manifest));
  const RunResult unrecorded = Verify({}, dir.path());
  EXPECT_EQ(unrecorded.exit_status, 1);
  EXPECT_EQ(SplitConsoleLines(unrecorded.out),
            (std::vector<std::string>{"unrecorded: " + last, Summary(3, 0, 0, 1)}));
  const RunResult adopt = Verify({"--adopt"}, dir.path());
  EXPECT_EQ(adopt.exit_status, 0) << adopt.out << adopt.err;
  const RunResult clean = Verify({}, dir.path());
  EXPECT_EQ(clean.exit_status, 0) << clean.out;
  EXPECT_EQ(SplitConsoleLines(clean.out), std::vector<std::string>{Summary(4, 0, 0, 0)});
  const RunResult sha256sum =
      RunCommand({"/usr/bin/sha256sum", "--check", "--strict", "manifest-sha256.txt"}, dir.path());
  EXPECT_EQ(sha256sum.exit_status, 0) << sha256sum.out;
}

}  // namespace

namespace {

// The closed WARC files in warc/ are checked as archived files are: recorded
// ones by their digest, unrecorded ones found and adopted with a manifest
// line alone; a file still being written and anything deeper are not WARC
// files of the archive.
TEST(VerifyEndToEnd, ClosedWarcFilesAreCheckedAndAdoptedWithoutProvenance) {
  TempDir dir;
  const std::string archive = dir.Path("archive");
  const std::string intact = "warc/archive-mirror-20261218T010203Z-00000.warc.gz",
                    changed = "warc/archive-mirror-20261218T010203Z-00001.warc.gz",
                    unrecorded = "warc/archive-mirror-20261219T010203Z-00000.warc.gz";
  for (const std::string& path : {intact, changed, unrecorded}) {
    ASSERT_TRUE(WriteFileBytes(archive + "/" + path, "records of " + path));
  }
  ASSERT_TRUE(WriteFileBytes(archive + "/warc/archive-mirror-20261220T010203Z-00000.warc.gz.open", "open"));
  ASSERT_TRUE(WriteFileBytes(archive + "/warc/deeper/x.warc.gz", "deeper"));
  ASSERT_TRUE(WriteFileBytes(archive + "/Orvelan/Games/1 - A.orv", "; Title: A\r\n"));
  const std::string manifest = Sha256sum(archive, {"Orvelan/Games/1 - A.orv", intact}) +
                               kWrongDigest + "  " + changed + "\n" + kWrongDigest +
                               "  warc/deeper/x.warc.gz\n";
  ASSERT_TRUE(WriteFileBytes(archive + "/manifest-sha256.txt", manifest));

  const RunResult report = Verify({}, archive);
  EXPECT_EQ(report.exit_status, 1);
  EXPECT_EQ(SplitConsoleLines(report.out),
            (std::vector<std::string>{"changed: " + changed, "unrecorded: " + unrecorded,
                                      "Verified 4 files: 2 intact, 1 changed, 0 missing, 1 unrecorded"}))
      << report.out;

  ASSERT_TRUE(WriteFileBytes(archive + "/manifest-sha256.txt",
                             manifest + Sha256sum(archive, {changed})));
  const RunResult adopt = Verify({"--adopt"}, archive);
  EXPECT_EQ(adopt.exit_status, 0) << adopt.out << adopt.err;
  EXPECT_EQ(ReadFileBytes(archive + "/manifest-sha256.txt"),
            manifest + Sha256sum(archive, {changed, unrecorded}));
  EXPECT_EQ(ReadFileBytes(archive + "/provenance.jsonl").value_or(""), "");
}

}  // namespace
