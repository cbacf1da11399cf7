#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A file's SHA-256 and size, as read now.
struct FileDigest {
  std::array<char, 64> sha256;  // lowercase hex digits
  uint64_t bytes = 0;

  std::string hex() const { return std::string(sha256.begin(), sha256.end()); }
};

// Reads the file at path (the file system's bytes) in pieces of buffer's
// size; none when it cannot be opened or read to its end.
std::optional<FileDigest> DigestFile(const std::string& path, std::span<uint8_t> buffer);
// The same with a buffer of its own.
std::optional<FileDigest> DigestFile(const std::string& path);
