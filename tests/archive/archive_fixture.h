#pragma once

#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

// Runs each test inside a fresh temporary directory, the archive root of the
// code under test, and returns to the previous directory afterwards.
class ArchiveDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previous_dir_ = cwd;
    ASSERT_FALSE(root_.path().empty());
    ASSERT_EQ(chdir(root_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(previous_dir_.c_str()), 0); }

  // Waits up to thirty seconds for a file under the archive root to appear.
  bool WaitForFile(const std::string& relative) const {
    // Generous: a loaded machine may keep a worker from running for seconds.
    for (int i = 0; i < 3000; ++i) {
      if (access(root_.Path(relative).c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempDir root_;
  std::string previous_dir_;
};
