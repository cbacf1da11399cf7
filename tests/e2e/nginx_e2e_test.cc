// End-to-end runs of the mirror against nginx serving a generated sample site
// (scripts/gen-site, scripts/archive-host). Each test process has a private
// network namespace, so each test has port 80 and an nginx of its own. The
// archive is compared byte for byte with the site's manifest by
// scripts/check-archive. Every test runs against both kinds of host: nginx's
// stock keep-alive, which keeps each source connection open after its body,
// and one that closes each source connection right after its body.
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/skip_list.h"
#include "support/nginx_site.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST_P(NginxSite, FullRunArchivesExactlyThePublishedTree) {
  ASSERT_NO_FATAL_FAILURE(Serve(60, 1));
  RunResult run = Mirror();
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(CountOf(run.out, "Creating new TCP session..."), 1u) << run.out;
  RunResult check = Check({"--console", ConsolePath()});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

TEST_P(NginxSite, SecondRunRequestsNoArchivedEntryAndExitsZero) {
  ASSERT_NO_FATAL_FAILURE(Serve(60, 2));
  RunResult first = Mirror();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  RunResult complete = Check();
  ASSERT_EQ(complete.exit_status, 0) << complete.out;

  RunResult second = Mirror();
  ASSERT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  RunResult check = Check({"--console", ConsolePath(), "--expect-requested", "unarchived"});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

TEST_P(NginxSite, DroppedSessionsAreReopenedAndASecondRunCompletesTheTree) {
  // 150 entries, 29 of them on the skip list: 121 requests, 25 per connection.
  ASSERT_NO_FATAL_FAILURE(Serve(150, 3, {"--keepalive-requests", "25"}));
  RunResult first = Mirror();
  ASSERT_FALSE(first.timed_out);
  // An entry whose request met the host's close is lost to this run, and the
  // exit status says so.
  EXPECT_EQ(first.exit_status, Check().exit_status == 0 ? 0 : 1) << first.err;
  EXPECT_GE(CountOf(first.out, "Creating new TCP session..."), 5u);
  EXPECT_GE(CountOf(first.out, "Connection dropped"), 4u);
  RunResult partial = Check({"--allow-missing", "--console", ConsolePath()});
  EXPECT_EQ(partial.exit_status, 0) << partial.out << partial.err;

  std::string archived = ArchivedEntries();
  MirrorCompletesTheTree(archived);
}

TEST_P(NginxSite, RunKilledInTheMiddleIsCompletedByTheNextRun) {
  // Source files of 1.5 KB and more at 1 KB/s. The run is killed once a
  // worker shows its first source's category, which it does when the answer's
  // head has arrived: that file is written from then on for a second at least.
  ASSERT_NO_FATAL_FAILURE(Serve(60, 4, {"--limit-rate", "1k"}, "1500:4000"));
  RunOptions kill;
  kill.kill_on_output = "\tCategory: ";
  RunResult killed = Mirror(kill);
  ASSERT_TRUE(killed.killed) << killed.out;
  RunResult interrupted = Check({"--allow-missing", "--allow-temporary"});
  EXPECT_EQ(interrupted.exit_status, 0) << interrupted.out;
  std::vector<std::string> tree = ListTree(dir_.Path("mirror"));
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const std::string& path) {
    return path.back() != '/' && path.find(" - ") == std::string::npos &&
           (path.starts_with("Orvelan/") || path.starts_with("Tessaric/"));
  })) << "no download was cut short by the kill";

  std::string archived = ArchivedEntries();
  StopHost();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  MirrorCompletesTheTree(archived);
}

TEST_P(NginxSite, AFullFileSystemLeavesNoShortFileAndTheNextRunCompletesTheTree) {
  // Sources of 18 KB and more, and room for only a few of them.
  ASSERT_NO_FATAL_FAILURE(Serve(40, 5, {}, "18000:20000"));
  for (const char* language : {"Orvelan", "Tessaric"}) {
    const std::string dir = dir_.Path("mirror/" + std::string(language));
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=48k"), 0) << strerror(errno);
  }
  RunResult full = Mirror();
  ASSERT_FALSE(full.timed_out);
  EXPECT_EQ(full.exit_status, 1) << full.err;
  // Any file under an archive name must be whole; some must be missing.
  RunResult partial = Check({"--allow-missing", "--allow-temporary"});
  EXPECT_EQ(partial.exit_status, 0) << partial.out << partial.err;
  EXPECT_NE(Check().exit_status, 0) << "the file system never filled up";

  for (const char* language : {"Orvelan", "Tessaric"}) {
    const std::string dir = dir_.Path("mirror/" + std::string(language));
    ASSERT_EQ(mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, "size=64m"), 0) << strerror(errno);
  }
  std::string archived = ArchivedEntries();
  MirrorCompletesTheTree(archived);
  for (const char* language : {"Orvelan", "Tessaric"}) {
    umount(dir_.Path("mirror/" + std::string(language)).c_str());
  }
}

TEST_P(NginxSite, ErrorAnswersAreNotArchivedAndTheNextRunArchivesThem) {
  ASSERT_NO_FATAL_FAILURE(Serve(60, 6));
  // Two sources of entries that are requested: nginx answers one with 404
  // (its file is gone) and one with 500 (a marker file says so).
  std::vector<std::string> sources;
  for (const std::string& name : ListTree(dir_.Path("site/codearcs/files"))) {
    const Text number = BytesToText(name.substr(0, name.find('.')));
    if (std::find(builtInSkipIds.begin(), builtInSkipIds.end(), number) == builtInSkipIds.end()) {
      sources.push_back(name);
    }
  }
  ASSERT_GE(sources.size(), 2u);
  const std::string gone = dir_.Path("site/codearcs/files/" + sources[0]);
  const std::string marker = dir_.Path("site/unavailable/codearcs/files/" + sources[1]);
  ASSERT_EQ(std::rename(gone.c_str(), (gone + ".away").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(marker, ""));

  RunResult first = Mirror();
  ASSERT_FALSE(first.timed_out);
  EXPECT_EQ(first.exit_status, 1) << first.err;
  EXPECT_EQ(LinesStartingWith(first.out, "\tNot archived: ").size(), 2u) << first.out;
  EXPECT_NE(first.out.find("\tNot archived: " + sources[0] + " (status 404)\r\n"), std::string::npos);
  EXPECT_NE(first.out.find("\tNot archived: " + sources[1] + " (status 500)\r\n"), std::string::npos);
  RunResult partial = Check({"--allow-missing", "--console", ConsolePath()});
  EXPECT_EQ(partial.exit_status, 0) << partial.out << partial.err;
  const std::string archived = ArchivedEntries();
  for (const std::string& name : {sources[0], sources[1]}) {
    const std::string number = name.substr(0, name.find('.'));
    EXPECT_EQ(("," + archived + ",").find("," + number + ","), std::string::npos) << archived;
  }

  // The host serves both again: the next run archives them.
  ASSERT_EQ(std::rename((gone + ".away").c_str(), gone.c_str()), 0);
  ASSERT_EQ(std::remove(marker.c_str()), 0);
  MirrorCompletesTheTree(archived);
}

// The catalogue of a mirrored site: a row for every archived entry with a
// header, holding the values the site published. One kind of host is enough.
class NginxCatalogue : public NginxSite {};

TEST_P(NginxCatalogue, CsvHoldsWhatTheSitePublished) {
  ASSERT_NO_FATAL_FAILURE(Serve(80, 6));
  RunResult run = Mirror();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  RunResult catalogue = RunCommand({ARCHIVE_CATALOGUE_EXE, dir_.Path("mirror")});
  ASSERT_EQ(catalogue.exit_status, 0) << catalogue.out << catalogue.err;
  RunResult check = RunCommand({kScripts + "check-catalogue", dir_.Path("site/manifest.json"),
                                dir_.Path("mirror/catalogue.csv")});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(StockHost, NginxCatalogue, ::testing::Values(false));

// nginx limiting each client's requests (limit_req, the excess refused at
// once with 503): the run waits and paces itself, archives every file, calls
// no entry missing that the site has, and exits 0. One kind of host is enough.
class NginxLimitedHost : public NginxSite {};

TEST_P(NginxLimitedHost, EverythingIsArchivedAtTheRateTheHostAllows) {
  // 10 requests a second, 5 more at once.
  ASSERT_NO_FATAL_FAILURE(Serve(40, 7, {"--limit-req", "10:5"}));
  RunResult run = Mirror();
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_GE(CountOf(run.out, "Host busy (status 503): waiting 1 s, then "), 1u) << run.out;
  RunResult check = Check({"--console", ConsolePath()});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

INSTANTIATE_TEST_SUITE_P(StockHost, NginxLimitedHost, ::testing::Values(false));

INSTANTIATE_TEST_SUITE_P(Hosts, NginxSite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ClosingHost" : "StockHost";
                         });

}  // namespace
