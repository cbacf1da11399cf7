#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Bytes kept in memory up to a bound and past it in a temporary file of their own in a
// directory: a file without a name (O_TMPFILE), gone with its descriptor. Used by one thread
// at a time.
class Spool {
 public:
  // directory: where the temporary file goes when one is needed; memory_bound: the most bytes
  // ever held in memory.
  Spool(std::string directory, size_t memory_bound);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // False when the bytes could not be kept (the temporary file could not be made or written);
  // the spool stays failed and keeps nothing more.
  bool Append(std::span<const uint8_t> bytes);
  uint64_t size() const { return size_; }
  bool failed() const { return failed_; }
  // Whether the bytes went to a temporary file.
  bool spilled() const { return fd_ >= 0; }

  // Gives the bytes from offset to offset + length, in order, in pieces; stops at the first
  // piece that returns false. False when reading failed or a piece said stop.
  bool Read(uint64_t offset, uint64_t length,
            const std::function<bool(std::span<const uint8_t>)>& piece) const;

 private:
  bool Spill();

  std::string directory_;
  size_t memory_bound_;
  std::string memory_;
  int fd_ = -1;
  uint64_t size_ = 0;
  bool failed_ = false;
};

// Writes all the bytes to fd; false when a write failed (errno says why).
bool WriteAllTo(int fd, std::span<const uint8_t> bytes);
