#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/byte_stream.h"

// In-memory streams for the tests of the line and body readers.

// A read-only stream that hands out the given pieces one Fill at a time, as a
// connection delivers bytes in receives, then ends. Tells what was consumed.
class PieceStream : public ByteStream {
 public:
  explicit PieceStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  // The bytes split into pieces of `size` bytes.
  static PieceStream Split(const std::string& bytes, size_t size) {
    std::vector<std::string> pieces;
    for (size_t i = 0; i < bytes.size(); i += size) pieces.push_back(bytes.substr(i, size));
    return PieceStream(std::move(pieces));
  }

  bool Eof() override { return next_ == pieces_.size(); }
  void Close() override {}
  size_t Write(const uint8_t*, size_t) override { return 0; }
  std::span<const uint8_t> Fill() override {
    while (next_ < pieces_.size() && offset_ == pieces_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == pieces_.size()) return {};
    ++fills_;
    const std::string& piece = pieces_[next_];
    return {reinterpret_cast<const uint8_t*>(piece.data()) + offset_, piece.size() - offset_};
  }
  void Consume(size_t count) override {
    if (next_ < pieces_.size()) offset_ = std::min(offset_ + count, pieces_[next_].size());
  }

  // Every byte not yet consumed.
  std::string Rest() const {
    std::string rest;
    for (size_t i = next_; i < pieces_.size(); ++i) {
      rest += pieces_[i].substr(i == next_ ? offset_ : 0);
    }
    return rest;
  }

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  size_t offset_ = 0;
  int fills_ = 0;
};

// A write-only stream that keeps every byte written to it.
class ByteSink : public ByteStream {
 public:
  bool Eof() override { return true; }
  void Close() override {}
  size_t Write(const uint8_t* bytes, size_t count) override {
    bytes_.append(reinterpret_cast<const char*>(bytes), count);
    return count;
  }
  std::span<const uint8_t> Fill() override { return {}; }
  void Consume(size_t) override {}
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Every byte a stream delivers until its end.
inline std::string ReadAll(ByteStream& stream) {
  std::string all;
  for (std::span<const uint8_t> ready = stream.Fill(); !ready.empty(); ready = stream.Fill()) {
    all.append(ready.begin(), ready.end());
    stream.Consume(ready.size());
  }
  return all;
}
