#pragma once

#include <string>
#include <vector>

// Sends everything written to standard output (file descriptor 1) into a
// temporary file while alive, so console lines can be checked. Keep its scope
// to the calls under test: test failures printed meanwhile are captured too.
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  // Everything written so far.
  std::string Bytes() const;
  // Bytes() split into console lines at CR LF.
  std::vector<std::string> Lines() const;

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
};
