/*
 * Collects bytes in a string and moves them to an unlinked temporary file once an append would
 * pass the bound. After that move fd_ is open and memory_ is empty, so fd_ alone tells Append and
 * Read where the bytes are. A failure to make or write the file is final: failed_ then makes both
 * refuse.
 */
#include "warc/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

Spool::Spool(std::string directory, size_t memory_bound)
    : directory_(std::move(directory)), memory_bound_(memory_bound) {}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

bool WriteAllTo(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // write sets no errno when it returns 0, yet callers are told that errno says why.
      errno = ENOSPC;
      return false;
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

bool Spool::Spill() {
  const std::string directory = directory_.empty() ? "." : directory_;
  fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = directory + "/.spool-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(memory_.data());
  if (!WriteAllTo(fd_, {data, memory_.size()})) return false;
  // Memory is released once its bytes are all in the file; Append then writes the new bytes after
  // them.
  std::string().swap(memory_);
  return true;
}

bool Spool::Append(std::span<const uint8_t> bytes) {
  if (failed_) return false;
  // Tested before the bytes are added, so memory_ never exceeds the bound; a total equal to it
  // stays in memory.
  if (fd_ < 0 && memory_.size() + bytes.size() > memory_bound_ && !Spill()) {
    failed_ = true;
    return false;
  }
  if (fd_ >= 0) {
    if (!WriteAllTo(fd_, bytes)) {
      failed_ = true;
      return false;
    }
  } else {
    memory_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  size_ += bytes.size();
  return true;
}

bool Spool::Read(uint64_t offset, uint64_t length,
                 const std::function<bool(std::span<const uint8_t>)>& piece) const {
  // Written as a subtraction because offset + length could wrap around.
  if (failed_ || offset > size_ || length > size_ - offset) return false;
  if (fd_ < 0) {
    const auto* data = reinterpret_cast<const uint8_t*>(memory_.data());
    return length == 0 || piece({data + offset, static_cast<size_t>(length)});
  }
  std::vector<uint8_t> buffer(64 * 1024);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
    // pread leaves the file position alone, so later appends still go to the end.
    const ssize_t n = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (!piece({buffer.data(), static_cast<size_t>(n)})) return false;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}
