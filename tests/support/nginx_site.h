#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_run.h"
#include "support/temp_dir.h"

// The scripts a test runs (the site generator, its nginx host, the checks).
extern const std::string kScripts;

// A sample site (scripts/gen-site) served by nginx (scripts/archive-host) for
// the life of the fixture, and a run directory for the mirror beside it. The
// test process has a private network namespace, so port 80 is the fixture's.
// The parameter: whether the host closes source connections right after their
// bodies.
class NginxSite : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { StopHost(); }

  // Writes the site of the given size and seed and starts nginx with the
  // given extra options of scripts/archive-host.
  void Serve(int entries, int seed, const std::vector<std::string>& host_options = {},
             const std::string& source_bytes = "");
  void StartHost(const std::vector<std::string>& host_options = {});
  void StopHost();

  // Runs the mirror in the run directory with the given arguments, answering
  // its exit prompt; keeps the console as console-N.txt for the archive check.
  RunResult Mirror(RunOptions options = {}, const std::vector<std::string>& arguments = {});
  std::string ConsolePath() const;

  // scripts/check-archive on the run directory, with extra options; its
  // report is the failure message.
  RunResult Check(const std::vector<std::string>& options = {});

  // Mirrors again: the run must request only the entries without a file
  // (those of `archived_before` had one) and leave the whole tree.
  void MirrorCompletesTheTree(const std::string& archived_before);

  // The numbers of the entries archived now, as check-archive lists them.
  std::string ArchivedEntries();

  TempDir dir_;
  bool serving_ = false;
  int runs_ = 0;
};
