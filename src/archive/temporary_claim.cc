#include "archive/temporary_claim.h"

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// The temporary paths the downloads of this run are writing. Protected by
// temporaryLock, which is held for nothing else.
std::mutex temporaryLock;
std::condition_variable temporaryFreed;  // a path left temporariesInUse
std::set<Text> temporariesInUse;

}  // namespace

TemporaryClaim::TemporaryClaim(const Text& temporary_path) : path_(temporary_path) {
  std::unique_lock<std::mutex> lock(temporaryLock);
  while (temporariesInUse.contains(path_)) {
    waited_ = true;
    temporaryFreed.wait(lock);
  }
  temporariesInUse.insert(path_);
}

TemporaryClaim::~TemporaryClaim() {
  {
    std::lock_guard<std::mutex> lock(temporaryLock);
    temporariesInUse.erase(path_);
  }
  temporaryFreed.notify_all();
}
