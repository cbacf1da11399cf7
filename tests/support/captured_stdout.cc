/*
 * Points file descriptor 1 at an in-memory file between construction and destruction, so direct
 * writes are caught as well as stdio's.
 */
#include "support/captured_stdout.h"

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

#include "support/program_run.h"

CapturedStdout::CapturedStdout() {
  // Text buffered earlier must still reach the real output.
  std::fflush(stdout);
  file_fd_ = ::memfd_create("captured-stdout", MFD_CLOEXEC);
  saved_fd_ = ::dup(STDOUT_FILENO);
  ::dup2(file_fd_, STDOUT_FILENO);
}

CapturedStdout::~CapturedStdout() {
  std::fflush(stdout);
  ::dup2(saved_fd_, STDOUT_FILENO);
  ::close(saved_fd_);
  ::close(file_fd_);
}

std::string CapturedStdout::Bytes() const {
  std::fflush(stdout);
  std::string bytes;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the shared file offset alone, so later output still appends.
    ssize_t n = ::pread(file_fd_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return bytes;
}

std::vector<std::string> CapturedStdout::Lines() const { return SplitConsoleLines(Bytes()); }
