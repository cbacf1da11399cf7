#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// A file's SHA-256 and size, as read now.
struct FileDigest {
  std::string sha256;  // 64 lowercase hex digits
  uint64_t bytes = 0;
};

// The digest of every file of `paths` (relative to the current directory),
// each read once in fixed-size pieces, on as many threads as there are cores:
// result i belongs to paths[i], none for a file that could not be opened or
// read to its end. `progress` is called on the calling thread with the count
// of files done, about ten times a second while they are read.
std::vector<std::optional<FileDigest>> DigestFiles(const std::vector<std::string>& paths,
                                                   const std::function<void(size_t)>& progress);
