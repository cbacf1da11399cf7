#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory under /tmp, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();  // a failure is reported as a test failure; path() is then empty
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(const std::string& relative) const;

 private:
  std::string path_;
};

// Writes bytes to the file at path exactly (created or truncated), creating
// missing parent directories; false on failure.
bool WriteFileBytes(const std::string& path, std::string_view bytes);

// The bytes of the file at path; none when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

// Every regular file under dir as relative path ("a/b.txt") -> bytes.
std::map<std::string, std::string> ReadTree(const std::string& dir);

// Every path under dir, relative and sorted; directories end with "/".
std::vector<std::string> ListTree(const std::string& dir);
