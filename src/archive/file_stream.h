#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/records.h"
#include "net/byte_stream.h"

// A write-only ByteStream over a newly created (or truncated) file: the lines
// written with WriteLine get exactly the bytes a socket would. Writes are
// gathered and handed to the file by Close (or destruction, which closes).
// A failed write (no space left, an I/O error), the last one at Close
// included, makes every later write fail and is reported by failed().
class FileStream : public ByteStream {
 public:
  // Creates or truncates the file; none when it cannot be opened for writing
  // (the path holding a NUL character among the reasons). The bytes handed to
  // the file are digested as they go (HexDigest).
  static std::unique_ptr<FileStream> Create(const Text& path);
  // Takes ownership of an open, writable descriptor; with `digest`, the bytes
  // handed to the file are digested as they go.
  explicit FileStream(int fd, bool digest = false);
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
  // The system's error number of the first failed write or close; 0 when
  // none failed, or the failure gave none.
  int error() const { return error_; }
  // The count of bytes handed to the file so far.
  uint64_t size() const { return size_; }
  // After Close, on a digesting stream: the SHA-256 of every byte handed to
  // the file, as 64 lowercase hex digits. Call it once.
  std::string HexDigest() { return digest_->HexDigest(); }

 private:
  // Hands the gathered bytes to the file; false when a write failed.
  bool Flush();

  int fd_;
  bool failed_ = false;
  int error_ = 0;
  std::string pending_;
  uint64_t size_ = 0;
  std::unique_ptr<Sha256> digest_;  // none on a stream that is not digested
};
