// End-to-end refreshes against stock nginx: a site mirrored, then changed as
// community sites change (scripts/gen-site --revision 2), then refreshed. The
// archive, .history/, the records and the console are compared with the
// site's manifest by scripts/check-archive --refresh, which also runs
// `sha256sum -c` on the archive's manifest.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/nginx_site.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

// One kind of host: what matters here is its validators, not its keep-alive.
class NginxRefresh : public NginxSite {
 protected:
  // Serves the site as first published and mirrors it whole; keeps a snapshot
  // of the archive's files (mtime, inode) for the check after the refresh.
  void MirrorTheFirstRevision(int entries, int seed,
                              const std::vector<std::string>& host_options = {},
                              const std::string& source_bytes = "") {
    entries_ = entries;
    seed_ = seed;
    source_bytes_ = source_bytes;
    ASSERT_NO_FATAL_FAILURE(Serve(entries, seed, host_options, source_bytes));
    RunResult first = Mirror();
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    RunResult check = Check({"--save-snapshot", dir_.Path("snapshot.json")});
    ASSERT_EQ(check.exit_status, 0) << check.out << check.err;
  }

  // Changes the served site in place: edited, retitled, moved, public-domain
  // changed and removed entries, as gen-site's --changes counts them.
  void ChangeTheSite(const std::string& changes) {
    std::vector<std::string> revise_site = {kScripts + "gen-site", "--out", dir_.Path("site"),
                                            "--entries", std::to_string(entries_), "--seed",
                                            std::to_string(seed_), "--revision", "2",
                                            "--changes", changes};
    if (!source_bytes_.empty()) revise_site.insert(revise_site.end(), {"--source-bytes", source_bytes_});
    RunResult revise = RunCommand(revise_site);
    ASSERT_EQ(revise.exit_status, 0) << revise.out << revise.err;
  }

  RunResult Refresh(const RunOptions& options = {}) { return Mirror(options, {"--refresh"}); }

  // check-archive --refresh: the tree, .history/, the records, the files
  // that must not have been rewritten and, when given, the console.
  void ExpectTheRefreshedArchive(const std::string& console) {
    std::vector<std::string> options = {"--refresh", "--unchanged-since",
                                        dir_.Path("snapshot.json")};
    if (!console.empty()) {
      options.insert(options.end(), {"--console", console});
    }
    RunResult check = Check(options);
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    RunResult verify = RunCommand({ARCHIVE_VERIFY_EXE, dir_.Path("mirror")});
    EXPECT_EQ(verify.exit_status, 0) << verify.out << verify.err;
  }

  // The first entry, in the order the refresh asks for them, whose source
  // changed; 0 when the manifest cannot be read.
  int FirstChangedSource() {
    const std::optional<std::string> text = ReadFileBytes(dir_.Path("site/manifest.json"));
    if (!text) return 0;
    const nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
    if (manifest.is_discarded()) return 0;
    int first_changed = std::numeric_limits<int>::max();
    for (const char* kind : {"edited", "retitled", "public_domain"}) {
      for (int n : manifest["changes"][kind]) first_changed = std::min(first_changed, n);
    }
    return first_changed == std::numeric_limits<int>::max() ? 0 : first_changed;
  }

  int entries_ = 0;
  int seed_ = 0;
  std::string source_bytes_;
};

TEST_P(NginxRefresh, WhatTheSiteChangedIsArchivedAndEveryEarlierVersionKept) {
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstRevision(60, 21));
  // One entry of each kind: an edit, a new title, a move, a public-domain
  // change and a removal.
  ASSERT_NO_FATAL_FAILURE(ChangeTheSite("1:1:1:1:1"));
  RunResult refresh = Refresh();
  ASSERT_FALSE(refresh.timed_out);
  // The removed entry is kept: the archive is whole, the run ends with 0.
  EXPECT_EQ(refresh.exit_status, 0) << refresh.out << refresh.err;
  EXPECT_EQ(LinesStartingWith(refresh.out, "Refresh: ").size(), 1u) << refresh.out;
  ExpectTheRefreshedArchive(ConsolePath());
}

TEST_P(NginxRefresh, AHostWithoutValidatorsGetsNothingRewrittenThatIsTheSame) {
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstRevision(40, 22, {"--no-validators"}));
  RunResult refresh = Refresh();
  ASSERT_FALSE(refresh.timed_out);
  EXPECT_EQ(refresh.exit_status, 0) << refresh.out << refresh.err;
  // Every source came whole (the host cannot say "unchanged"), and the
  // refresh found every one the same: no history, no file written.
  const std::optional<std::string> log = ReadFileBytes(dir_.Path("nginx/access.log"));
  ASSERT_TRUE(log.has_value());
  EXPECT_EQ(log->find("\" 304 "), std::string::npos) << *log;
  ExpectTheRefreshedArchive(ConsolePath());
}

TEST_P(NginxRefresh, ARefreshKilledMidwayLosesNothingAndTheNextCompletesIt) {
  // Sources of 1.5 KB and more, served at 1 KB/s during the killed refresh.
  // It is killed once the first changed source's temporary file (its
  // download name, N.EXT) is there: that source is arriving for a second at
  // least, and the later changes are yet to come.
  ASSERT_NO_FATAL_FAILURE(MirrorTheFirstRevision(60, 23, {}, "1500:4000"));
  ASSERT_NO_FATAL_FAILURE(ChangeTheSite("4:1:1:2:1"));
  StopHost();
  ASSERT_NO_FATAL_FAILURE(StartHost({"--limit-rate", "1k"}));
  const int first_changed = FirstChangedSource();
  ASSERT_GT(first_changed, 0);
  const std::string mirror = dir_.Path("mirror");
  RunOptions kill;
  kill.kill_when = [&] {
    const std::string name = std::to_string(first_changed);
    for (const std::string& path : ListTree(mirror)) {
      const std::string file = path.substr(path.rfind('/') + 1);
      if (file == name + ".orv" || file == name + ".tsq") return true;
    }
    return false;
  };
  RunResult killed = Refresh(kill);
  ASSERT_TRUE(killed.killed) << killed.out << killed.err;
  std::vector<std::string> tree = ListTree(dir_.Path("mirror"));
  EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const std::string& path) {
    return path.back() != '/' && path.find(" - ") == std::string::npos &&
           (path.starts_with("Orvelan/") || path.starts_with("Tessaric/"));
  })) << "no changed source was still arriving when the refresh was killed:\n" << killed.out;

  StopHost();
  ASSERT_NO_FATAL_FAILURE(StartHost());
  RunResult again = Refresh();
  ASSERT_FALSE(again.timed_out);
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  // Every earlier version once in .history/, every current one at its path,
  // the unchanged files untouched, and the manifest verifies.
  ExpectTheRefreshedArchive("");
}

INSTANTIATE_TEST_SUITE_P(StockHost, NginxRefresh, ::testing::Values(false));

}  // namespace
