#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/file_digest.h"


// Hashes files (paths relative to the current directory) on as many threads
// as there are cores while its owner goes on: each file is read once, in
// fixed-size pieces.
class FileDigests {
 public:
  // Starts hashing every file of paths, which must outlive this object and
  // stay unchanged.
  explicit FileDigests(const std::vector<std::string>& paths);
  // Waits for the threads.
  ~FileDigests();
  FileDigests(const FileDigests&) = delete;
  FileDigests& operator=(const FileDigests&) = delete;

  // Waits until every file is hashed, calling `progress` with the count done
  // about ten times a second meanwhile. Result i belongs to paths[i]: none for
  // a file that could not be opened or read to its end. Call it once.
  std::vector<std::optional<FileDigest>> Wait(const std::function<void(size_t)>& progress);

 private:
  void HashFiles();

  const std::vector<std::string>& paths_;
  // Slot i is written only by the thread that took index i, and read only
  // once every thread has ended.
  std::vector<std::optional<FileDigest>> digests_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> done_{0};
  std::mutex done_lock_;
  std::condition_variable all_done_;  // notified, under done_lock_, when done_ reaches the end
  std::vector<std::thread> threads_;
};
