#pragma once

#include <memory>
#include <string>

#include "net/byte_stream.h"

// A write-only ByteStream over a newly created (or truncated) file: the lines
// written with WriteLine get exactly the bytes a socket would. Writes are
// gathered and handed to the file by Close (or destruction, which closes).
// A failed write (no space left, an I/O error), the last one at Close
// included, makes every later write fail and is reported by failed().
class FileStream : public ByteStream {
 public:
  // Creates or truncates the file; none when it cannot be opened for writing
  // (the path holding a NUL character among the reasons).
  static std::unique_ptr<FileStream> Create(const Text& path);
  // Takes ownership of an open, writable descriptor.
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Nothing is ever read from the file: always true.
  bool Eof() override { return true; }
  void Close() override;
  size_t Write(const uint8_t* bytes, size_t count) override;
  std::span<const uint8_t> Fill() override { return {}; }
  void Consume(size_t) override {}

  // True once any write to the file, or closing it, has failed.
  bool failed() const { return failed_; }

 private:
  // Hands the gathered bytes to the file; false when a write failed.
  bool Flush();

  int fd_;
  bool failed_ = false;
  std::string pending_;
};
