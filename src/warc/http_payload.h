#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// Reads an HTTP/1.1 response as it came off the connection, in pieces of any size, and gives
// its payload: the body with the transfer coding removed. A chunked body is decoded (chunk-size
// lines, chunk extensions and trailer left out); otherwise a Content-Length bounds the body,
// and without one the body runs to the end of what arrives. A response to HEAD, a 1xx, a 204 and
// a 304 have no body. Bytes after the payload's end, and whatever follows a chunked body that
// breaks its framing, are not payload. Holds at most a bounded part of each head line.
class HttpPayload {
 public:
  using Sink = std::function<void(std::span<const uint8_t>)>;
  // head_request: the request was HEAD. payload: called with the payload's bytes in order.
  HttpPayload(bool head_request, Sink payload);

  void Feed(std::span<const uint8_t> bytes);

  // The length of the status line and header lines, the empty line after them included; none
  // until that empty line has arrived.
  std::optional<uint64_t> head_length() const { return head_length_; }
  // The status code; 0 until the status line has arrived or when it is not an HTTP one.
  int status() const { return status_; }

 private:
  enum class Stage { kHead, kLength, kToEnd, kChunkSize, kChunkData, kChunkEnd, kDone };

  // Takes one byte of a line; true when the line has ended (its text, without CR LF, in line_).
  bool TakeLineByte(uint8_t byte);
  void HeadLine();
  void ChunkSizeLine();
  void EndHead();

  bool head_request_;
  Sink payload_;
  Stage stage_ = Stage::kHead;
  std::string line_;
  uint64_t consumed_ = 0;
  std::optional<uint64_t> head_length_;
  bool first_line_ = true;
  int status_ = 0;
  // From the header lines.
  bool transfer_coded_ = false;
  bool chunked_ = false;
  std::optional<uint64_t> content_length_;
  bool bad_content_length_ = false;
  uint64_t remaining_ = 0;  // of the body (kLength) or of the chunk (kChunkData)
  bool chunk_end_cr_ = false;  // kChunkEnd: its CR has arrived
};
