/*
 * Hashes and counts a file's bytes in one pass of reads, so digest and size describe the same
 * bytes.
 */
#include "archive/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "archive/records.h"

std::optional<FileDigest> DigestFile(const std::string& path, std::span<uint8_t> buffer) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  Sha256 sha;
  FileDigest digest;
  ssize_t n;
  // An interrupted read is retried; n is left 0 at the end of the file and negative on an error,
  // which is tested after the close.
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
    if (n <= 0) continue;
    sha.Update(buffer.first(static_cast<size_t>(n)));
    digest.bytes += static_cast<uint64_t>(n);
  }
  ::close(fd);
  if (n < 0) return std::nullopt;
  const std::string hex = sha.HexDigest();
  std::copy_n(hex.begin(), digest.sha256.size(), digest.sha256.begin());
  return digest;
}

std::optional<FileDigest> DigestFile(const std::string& path) {
  std::vector<uint8_t> buffer(64 * 1024);
  return DigestFile(path, buffer);
}
