#include "archive/archive_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ArchiveLock::ArchiveLock() {
  // Read-only is enough for a lock, and lets an existing lock file that this
  // user cannot write be locked too.
  fd_ = ::open(kArchiveLockName, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  int locked;
  do {
    locked = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    state_ = State::kHeld;
    return;
  }
  if (errno == EWOULDBLOCK) state_ = State::kBusy;
  ::close(fd_);
  fd_ = -1;
}

ArchiveLock::~ArchiveLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CurrentDirectory() {
  char path[PATH_MAX];
  if (::getcwd(path, sizeof path) == nullptr) return ".";
  return path;
}

void ReportArchiveBusy(std::string_view command) {
  const std::string message = std::string(command) +
                              ": another run is using the archive in " + CurrentDirectory() + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
}
