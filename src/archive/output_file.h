#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "archive/file_stream.h"

// A file written under a temporary name beside its final path and given that
// path by Publish, which replaces an earlier file there at once. Destroyed
// before it is published, it leaves nothing behind.
class OutputFile {
 public:
  // Creates the temporary file; none when it cannot be created.
  static std::unique_ptr<OutputFile> Create(const std::string& path);
  OutputFile(const std::string& path, const std::string& temporary, int fd);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Append(std::string_view bytes);
  // Closes the temporary file; false when any write or the close failed.
  bool Finish();
  // Renames the finished file to its path; false when that failed.
  bool Publish();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temporary_;
  FileStream stream_;
  bool published_ = false;
};
