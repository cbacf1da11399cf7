#include "verify/file_digests.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>

namespace {

// Read size: large enough for few system calls, small enough that the
// buffers of every thread together stay small.
constexpr size_t kPieceBytes = 128 * 1024;

}  // namespace

FileDigests::FileDigests(const std::vector<std::string>& paths)
    : paths_(paths), digests_(paths.size()) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  for (size_t t = 0; t < cores && t < paths.size(); ++t) {
    try {
      threads_.emplace_back(&FileDigests::HashFiles, this);
    } catch (const std::system_error&) {
      break;  // the threads started do the work; with none, Wait does
    }
  }
}

FileDigests::~FileDigests() {
  for (std::thread& thread : threads_) thread.join();
}

void FileDigests::HashFiles() {
  std::vector<uint8_t> buffer(kPieceBytes);
  for (size_t i; (i = next_.fetch_add(1)) < paths_.size();) {
    digests_[i] = DigestFile(paths_[i], buffer);
    if (done_.fetch_add(1) + 1 == paths_.size()) {
      const std::lock_guard<std::mutex> hold(done_lock_);
      all_done_.notify_all();
    }
  }
}

std::vector<std::optional<FileDigest>> FileDigests::Wait(
    const std::function<void(size_t)>& progress) {
  if (threads_.empty()) HashFiles();
  {
    std::unique_lock<std::mutex> hold(done_lock_);
    while (!all_done_.wait_for(hold, std::chrono::milliseconds(100),
                               [this] { return done_.load() == paths_.size(); })) {
      progress(done_.load());
    }
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  return std::move(digests_);
}
