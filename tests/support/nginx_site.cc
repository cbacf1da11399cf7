/*
 * Runs the program under test against a generated site served by nginx, and has scripts judge the
 * result. Serve generates the site, makes the run directory and starts the host; Mirror then runs
 * a fresh copy of the program there and stores its console output, which MirrorCompletesTheTree
 * hands to the check script. Serve has to come before Mirror and Check, since it makes what they
 * read.
 */
#include "support/nginx_site.h"

#include <filesystem>

const std::string kScripts = std::string(SOURCE_DIR) + "/scripts/";

void NginxSite::Serve(int entries, int seed, const std::vector<std::string>& host_options,
                      const std::string& source_bytes) {
  std::vector<std::string> generate = {kScripts + "gen-site", "--out", dir_.Path("site"),
                                       "--entries", std::to_string(entries), "--seed",
                                       std::to_string(seed)};
  // Left out when empty, so the generator's own default holds.
  if (!source_bytes.empty()) {
    generate.push_back("--source-bytes");
    generate.push_back(source_bytes);
  }
  RunResult site = RunCommand(generate);
  ASSERT_EQ(site.exit_status, 0) << site.out << site.err;
  std::error_code error;
  // The result is false without an error when the directory exists, so Serve works once per
  // fixture.
  ASSERT_TRUE(std::filesystem::create_directory(dir_.Path("mirror"), error)) << error.message();
  StartHost(host_options);
}

void NginxSite::StartHost(const std::vector<std::string>& host_options) {
  std::vector<std::string> start = {kScripts + "archive-host", "start", dir_.Path("site"),
                                    dir_.Path("nginx"), "--host", TEST_ARCHIVE_HOST};
  start.insert(start.end(), host_options.begin(), host_options.end());
  if (GetParam()) start.push_back("--close-sources");
  RunResult host = RunCommand(start);
  ASSERT_EQ(host.exit_status, 0) << host.out << host.err;
  serving_ = true;
}

void NginxSite::StopHost() {
  if (!serving_) return;
  // Cleared first, so the call from TearDown does nothing after a test has stopped the host
  // itself.
  serving_ = false;
  RunResult stop = RunCommand({kScripts + "archive-host", "stop", dir_.Path("nginx")});
  EXPECT_EQ(stop.exit_status, 0) << stop.out << stop.err;
}

RunResult NginxSite::Mirror(RunOptions options, const std::vector<std::string>& arguments) {
  // Replaces any input the caller set in options.
  options.input = "\n";
  RunResult run;
  if (std::optional<std::string> program = CopyProgram(dir_.Path("mirror"))) {
    std::vector<std::string> argv = {*program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    run = RunCommand(argv, dir_.Path("mirror"), options);
  } else {
    run.exit_status = 127;
  }
  // Counted before ConsolePath is used: the first run goes to console-1.txt, and ConsolePath names
  // the latest run until the next one.
  ++runs_;
  WriteFileBytes(ConsolePath(), run.out);
  return run;
}

std::string NginxSite::ConsolePath() const {
  return dir_.Path("console-" + std::to_string(runs_) + ".txt");
}

RunResult NginxSite::Check(const std::vector<std::string>& options) {
  std::vector<std::string> check = {kScripts + "check-archive", dir_.Path("site/manifest.json"),
                                    dir_.Path("mirror")};
  check.insert(check.end(), options.begin(), options.end());
  return RunCommand(check);
}

void NginxSite::MirrorCompletesTheTree(const std::string& archived_before) {
  RunResult run = Mirror();
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  RunResult check = Check({"--console", ConsolePath(), "--expect-requested", "unarchived",
                           "--archived-before", archived_before});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
}

std::string NginxSite::ArchivedEntries() {
  RunResult listed = Check({"--allow-missing", "--allow-temporary", "--print-archived"});
  // Without a line break find gives npos, and the whole output is returned.
  return listed.out.substr(0, listed.out.find('\n'));
}
