#include "verify/file_digests.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "archive/records.h"

namespace {

// Read size: large enough for few system calls, small enough that every
// thread's buffer together stays small.
constexpr size_t kPieceBytes = 128 * 1024;

std::optional<FileDigest> DigestFile(const std::string& path, std::span<uint8_t> buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  Sha256 sha;
  FileDigest digest;
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
    if (n <= 0) continue;
    sha.Update(buffer.first(static_cast<size_t>(n)));
    digest.bytes += static_cast<uint64_t>(n);
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  digest.sha256 = sha.HexDigest();
  return digest;
}

}  // namespace

std::vector<std::optional<FileDigest>> DigestFiles(const std::vector<std::string>& paths,
                                                   const std::function<void(size_t)>& progress) {
  std::vector<std::optional<FileDigest>> digests(paths.size());
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::mutex done_lock;
  std::condition_variable all_done;  // signalled, under done_lock, by the thread that ends last
  // Each thread takes the next path until none is left; results go to
  // distinct slots, so nothing else is shared.
  const auto digest_all = [&] {
    std::vector<uint8_t> buffer(kPieceBytes);
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      digests[i] = DigestFile(paths[i], buffer);
      if (done.fetch_add(1) + 1 == paths.size()) {
        const std::lock_guard<std::mutex> hold(done_lock);
        all_done.notify_all();
      }
    }
  };
  std::vector<std::thread> threads;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < cores && t < paths.size(); ++t) {
    try {
      threads.emplace_back(digest_all);
    } catch (const std::system_error&) {
      break;  // the threads started do the work; with none, this one does
    }
  }
  if (threads.empty()) digest_all();
  {
    std::unique_lock<std::mutex> hold(done_lock);
    while (!all_done.wait_for(hold, std::chrono::milliseconds(100),
                              [&] { return done.load() == paths.size(); })) {
      progress(done.load());
    }
  }
  for (std::thread& thread : threads) thread.join();
  return digests;
}
