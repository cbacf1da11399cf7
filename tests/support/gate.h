#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds back whoever waits until Open(); opens by itself after thirty seconds
// so that a failing test cannot hang. Must outlive every waiter.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;  // protected by mutex_
};
