/*
 * Gathers written bytes in memory and passes them to a descriptor once 64 KiB have built up, the
 * rest at Close. Digest and size advance with each flush, so both are final only after Close.
 * After a failure, writes return 0.
 */
#include "archive/file_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "archive/file_system.h"

namespace {

constexpr size_t kFlushSize = 64 * 1024;

}  // namespace

std::unique_ptr<FileStream> FileStream::Create(const Text& path) {
  const auto fs_path = FileSystemPath(path);
  if (!fs_path) return nullptr;
  const int fd = ::open(fs_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<FileStream>(fd, /*digest=*/true);
}

FileStream::FileStream(int fd, bool digest)
    : fd_(fd), digest_(digest ? std::make_unique<Sha256>() : nullptr) {}

FileStream::~FileStream() { Close(); }

void FileStream::Close() {
  if (fd_ < 0) return;
  Flush();
  if (::close(fd_) != 0 && !failed_) {
    failed_ = true;
    error_ = errno;
  }
  fd_ = -1;
}

size_t FileStream::Write(const uint8_t* bytes, size_t count) {
  if (fd_ < 0 || failed_) return 0;
  if (pending_.capacity() < kFlushSize) pending_.reserve(kFlushSize);
  pending_.append(reinterpret_cast<const char*>(bytes), count);
  if (pending_.size() >= kFlushSize && !Flush()) return 0;
  return count;
}

bool FileStream::Flush() {
  // Taken before the write loop, so digest and size match the file only while failed() is false.
  if (digest_) digest_->Update({reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size()});
  size_ += pending_.size();
  size_t done = 0;
  while (done < pending_.size() && !failed_) {
    const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    // A return of 0 counts as a failure too, with error_ left 0; otherwise the loop could spin
    // without progress.
    if (n <= 0) failed_ = true;
    else done += static_cast<size_t>(n);
  }
  pending_.clear();
  return !failed_;
}
