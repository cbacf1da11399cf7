#include "net/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fatal_stop.h"

namespace {

// Characters a fixed-length read makes room for before any byte arrives.
constexpr int64_t kReserveLimit = 1 << 18;

// Appends the bytes to the string, one unit per byte, leaving out CR.
template <typename String>
void AppendDroppingCr(String& out, const uint8_t* begin, const uint8_t* end) {
  const size_t old_size = out.size();
  out.resize(old_size + static_cast<size_t>(end - begin));
  auto* unit = out.data() + old_size;
  for (const uint8_t* b = begin; b != end; ++b) {
    *unit = static_cast<typename String::value_type>(*b);
    unit += *b != '\r';
  }
  out.resize(static_cast<size_t>(unit - out.data()));
}

// Takes one line from the stream, by the rules of ReadLine, and appends at
// most `keep` of its characters to out; true when it ended with LF or NUL
// rather than with the stream.
template <typename String>
bool TakeLine(ByteStream& stream, String& out, size_t keep) {
  const size_t limit = out.size() + std::min(keep, SIZE_MAX - out.size());
  for (;;) {
    std::span<const uint8_t> ready = stream.Fill();
    if (ready.empty()) return false;
    const uint8_t* begin = ready.data();
    const uint8_t* end = begin + ready.size();
    const uint8_t* stop = begin;
    while (stop != end && *stop != '\n' && *stop != '\0') ++stop;
    if (out.size() < limit) {
      AppendDroppingCr(out, begin, stop);
      if (out.size() > limit) out.resize(limit);
    }
    if (stop != end) {
      stream.Consume(static_cast<size_t>(stop - begin) + 1);
      return true;
    }
    stream.Consume(ready.size());
  }
}

// The bytes of the lines [first, last), each followed by CR LF.
std::string LineBytes(const Text* first, const Text* last) {
  size_t size = 0;
  for (const Text* line = first; line != last; ++line) size += line->size() + 2;
  std::string bytes(size, '\0');
  char* out = bytes.data();
  for (const Text* line = first; line != last; ++line) {
    for (const char16_t c : *line) *out++ = static_cast<char>(c & 0xFF);
    *out++ = '\r';
    *out++ = '\n';
  }
  return bytes;
}

bool WriteAll(ByteStream& stream, const std::string& bytes) {
  return stream.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) ==
         bytes.size();
}

}  // namespace

size_t ByteStream::Read(uint8_t* buffer, size_t count) {
  std::span<const uint8_t> ready = Fill();
  size_t n = std::min(count, ready.size());
  if (n > 0) std::memcpy(buffer, ready.data(), n);
  Consume(n);
  return n;
}

Text ReadLine(ByteStream& stream, bool* ended_by_terminator, size_t keep) {
  Text line;
  const bool ended = TakeLine(stream, line, keep);
  if (ended_by_terminator) *ended_by_terminator = ended;
  return line;
}

bool WriteLine(ByteStream& stream, const Text& text) {
  return WriteAll(stream, LineBytes(&text, &text + 1));
}

bool WriteLines(ByteStream& stream, std::initializer_list<Text> lines) {
  return WriteAll(stream, LineBytes(lines.begin(), lines.end()));
}

void CopyLines(ByteStream& from, ByteStream& to) {
  std::string out;
  for (;;) {
    std::span<const uint8_t> ready = from.Fill();
    if (ready.empty()) break;
    out.resize(2 * ready.size());
    char* o = out.data();
    const uint8_t* b = ready.data();
    const uint8_t* const end = b + ready.size();
    while (b != end) {
      // Runs of ordinary bytes (every byte above CR) are copied as they stand.
      const uint8_t* const run = b;
      while (b != end && *b > '\r') ++b;
      std::memcpy(o, run, static_cast<size_t>(b - run));
      o += b - run;
      if (b == end) break;
      if (*b == '\n' || *b == '\0') {
        *o++ = '\r';
        *o++ = '\n';
      } else if (*b != '\r') {
        *o++ = static_cast<char>(*b);
      }
      ++b;
    }
    to.Write(reinterpret_cast<const uint8_t*>(out.data()), static_cast<size_t>(o - out.data()));
    from.Consume(ready.size());
  }
  to.Write(reinterpret_cast<const uint8_t*>("\r\n"), 2);
}

bool TryReadString(ByteStream& stream, int64_t count, Text* out) {
  out->clear();
  // Room for what a chunk normally holds at once; beyond that the text grows
  // only as bytes arrive.
  out->reserve(static_cast<size_t>(std::clamp<int64_t>(count, 0, kReserveLimit)));
  while (static_cast<int64_t>(out->size()) < count) {
    std::span<const uint8_t> ready = stream.Fill();
    if (ready.empty()) {
      out->clear();
      return false;
    }
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(count - static_cast<int64_t>(out->size()),
                          static_cast<int64_t>(ready.size())));
    AppendBytes(*out, std::string_view(reinterpret_cast<const char*>(ready.data()), n));
    stream.Consume(n);
  }
  return true;
}

Text ReadString(ByteStream& stream, int64_t count) {
  Text text;
  if (!TryReadString(stream, count, &text)) FatalStop(u"Error reading from stream");
  return text;
}
