#include "net/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fatal_stop.h"

size_t ByteStream::Read(uint8_t* buffer, size_t count) {
  std::span<const uint8_t> ready = Fill();
  size_t n = std::min(count, ready.size());
  if (n > 0) std::memcpy(buffer, ready.data(), n);
  Consume(n);
  return n;
}

Text ReadLine(ByteStream& stream, bool* ended_by_terminator) {
  Text line;
  for (;;) {
    std::span<const uint8_t> ready = stream.Fill();
    if (ready.empty()) break;
    for (size_t i = 0; i < ready.size(); ++i) {
      const uint8_t b = ready[i];
      if (b == '\n' || b == '\0') {
        stream.Consume(i + 1);
        if (ended_by_terminator) *ended_by_terminator = true;
        return line;
      }
      if (b != '\r') line.push_back(static_cast<char16_t>(b));
    }
    stream.Consume(ready.size());
  }
  if (ended_by_terminator) *ended_by_terminator = false;
  return line;
}

namespace {

void AppendLine(std::string& bytes, const Text& text) {
  bytes += TextToBytes(text);
  bytes += "\r\n";
}

bool WriteAll(ByteStream& stream, const std::string& bytes) {
  return stream.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ==
         bytes.size();
}

}  // namespace

bool WriteLine(ByteStream& stream, const Text& text) {
  std::string bytes;
  AppendLine(bytes, text);
  return WriteAll(stream, bytes);
}

bool WriteLines(ByteStream& stream, std::initializer_list<Text> lines) {
  std::string bytes;
  for (const Text& line : lines) AppendLine(bytes, line);
  return WriteAll(stream, bytes);
}

bool TryReadString(ByteStream& stream, int64_t count, Text* out) {
  out->clear();
  while (static_cast<int64_t>(out->size()) < count) {
    std::span<const uint8_t> ready = stream.Fill();
    if (ready.empty()) {
      out->clear();
      return false;
    }
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(count - static_cast<int64_t>(out->size()),
                          static_cast<int64_t>(ready.size())));
    out->append(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(n));
    stream.Consume(n);
  }
  return true;
}

Text ReadString(ByteStream& stream, int64_t count) {
  Text text;
  if (!TryReadString(stream, count, &text)) FatalStop(u"Error reading from stream");
  return text;
}
