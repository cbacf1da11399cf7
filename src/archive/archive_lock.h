#pragma once

#include <string>
#include <string_view>

// The file in the archive directory whose lock marks the archive as in use.
// It is never deleted; it holds nothing.
inline constexpr const char* kArchiveLockName = ".archive-mirror.lock";

// The exit status of every command that finds another process holding the
// archive's lock: nothing was done.
inline constexpr int kExitArchiveBusy = 4;

// An exclusive lock on the archive in the current directory, taken without
// waiting. The kernel holds it for as long as the descriptor is open: until
// the lock is destroyed or the process ends, however it ends.
class ArchiveLock {
 public:
  enum class State {
    kHeld,         // this process holds the lock
    kBusy,         // another process holds it
    kUnavailable,  // the lock file cannot be opened or locked: nothing is held
  };

  ArchiveLock();
  ~ArchiveLock();
  ArchiveLock(const ArchiveLock&) = delete;
  ArchiveLock& operator=(const ArchiveLock&) = delete;

  State state() const { return state_; }

 private:
  int fd_ = -1;
  State state_ = State::kUnavailable;
};

// The absolute path of the current directory; "." when it cannot be found.
std::string CurrentDirectory();

// The one line on standard error by which a command (named as in
// "archive-mirror") refuses an archive whose lock another process holds.
void ReportArchiveBusy(std::string_view command);
