#pragma once

#include <atomic>
#include <cstdint>

// What the downloads of this process came to, counted by each worker as its
// download ends (and by the main thread as a refresh ends). The main thread reads the counts once the final wait has
// seen every worker end.
struct DownloadTally {
  std::atomic<int64_t> archived{0};      // files that reached their archive name
  std::atomic<int64_t> not_archived{0};  // "Not archived" lines printed
  std::atomic<int64_t> not_recorded{0};  // "Not recorded" lines printed
};

inline DownloadTally downloadTally;
