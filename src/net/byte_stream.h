#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>

#include "common/text.h"

// The common kind of the program's byte streams: socket streams and archive
// files. Each kind supplies Eof, Close, Write and the buffered read pair
// Fill/Consume; the line operations below are defined once for all.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual bool Eof() = 0;
  virtual void Close() = 0;
  // The count of bytes taken, 0 on failure.
  virtual size_t Write(const uint8_t* bytes, size_t count) = 0;
  // Bytes received and not yet read, after one blocking read when none are
  // held; empty at the end of the stream, on failure, or for a write-only stream.
  virtual std::span<const uint8_t> Fill() = 0;
  virtual void Consume(size_t count) = 0;

  // Up to count bytes; 0 when nothing can be delivered.
  size_t Read(uint8_t* buffer, size_t count);
};

// One line: LF or NUL ends it (consumed, not kept), CR is dropped anywhere.
// At the stream's end the bytes read so far come back; *ended_by_terminator,
// when given, tells whether the line really ended with LF or NUL. Only the
// first `keep` characters are kept; the rest of the line is read and dropped.
Text ReadLine(ByteStream& stream, bool* ended_by_terminator = nullptr,
              size_t keep = SIZE_MAX);
// The text as bytes (low 8 bits), then CR LF, handed over in one write.
// True when everything was taken. Never raises and never ends the process.
bool WriteLine(ByteStream& stream, const Text& text);
// Several lines, each followed by CR LF, in one write: the same bytes as
// WriteLine for each, without small writes waiting on each other.
bool WriteLines(ByteStream& stream, std::initializer_list<Text> lines);
bool WriteLines(ByteStream& stream, std::span<const Text> lines);
// Copies the rest of `from`, up to its end, as lines: CR bytes are dropped,
// LF and NUL become CR LF, and the text after the last line end is one more
// line, empty or not, so the copy always ends with CR LF. The same bytes as
// WriteLine(to, ReadLine(from)) repeated until a line meets the end, without
// turning them into text or holding a whole line.
void CopyLines(ByteStream& from, ByteStream& to);
// One line, as ReadLine reads it, when it has at most `keep` characters. A
// longer line is not held: it goes to `to` as CopyLines writes a line, its
// bytes passed on as they arrive and CR LF at its end, and none comes back.
// *ended_by_terminator as for ReadLine.
std::optional<Text> ReadShortLine(ByteStream& from, size_t keep, ByteStream& to,
                                  bool* ended_by_terminator);
// Hands exactly count bytes to `take` as they arrive, a run at a time; false
// when the stream ended first (what did arrive has been handed on). A count of
// 0 or less hands nothing.
bool PassBytes(ByteStream& stream, int64_t count,
               const std::function<void(std::span<const uint8_t>)>& take);
// Exactly count bytes as text, or none: false when the stream ended first (the
// bytes that did arrive are consumed and dropped). Room for at most 256 Ki
// characters is made before the first byte; beyond that the buffer grows only
// with bytes that really arrive. A count of 0 or less reads nothing.
bool TryReadString(ByteStream& stream, int64_t count, Text* out);
// TryReadString, ending the process with "Error reading from stream" when the
// stream ends first.
Text ReadString(ByteStream& stream, int64_t count);
