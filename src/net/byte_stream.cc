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

const uint8_t kLineEnd[] = {'\r', '\n'};

// Copies bytes from `from` to `to` by the line rules: CR dropped, LF and NUL
// written as CR LF. With one_line, stops after the first line end; true when
// it stopped there rather than at the end of `from`.
bool CopyLineBytes(ByteStream& from, ByteStream& to, bool one_line) {
  std::string out;
  for (;;) {
    std::span<const uint8_t> ready = from.Fill();
    if (ready.empty()) return false;
    out.resize(2 * ready.size());
    char* o = out.data();
    const uint8_t* b = ready.data();
    const uint8_t* const end = b + ready.size();
    bool line_ended = false;
    while (b != end && !line_ended) {
      // Runs of ordinary bytes (every byte above CR) are copied as they stand.
      const uint8_t* const run = b;
      while (b != end && *b > '\r') ++b;
      std::memcpy(o, run, static_cast<size_t>(b - run));
      o += b - run;
      if (b == end) break;
      if (*b == '\n' || *b == '\0') {
        *o++ = '\r';
        *o++ = '\n';
        line_ended = one_line;
      } else if (*b != '\r') {
        *o++ = static_cast<char>(*b);
      }
      ++b;
    }
    to.Write(reinterpret_cast<const uint8_t*>(out.data()), static_cast<size_t>(o - out.data()));
    from.Consume(static_cast<size_t>(b - ready.data()));
    if (line_ended) return true;
  }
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
  return WriteLines(stream, std::span<const Text>(lines.begin(), lines.size()));
}

bool WriteLines(ByteStream& stream, std::span<const Text> lines) {
  return WriteAll(stream, LineBytes(lines.data(), lines.data() + lines.size()));
}

void CopyLines(ByteStream& from, ByteStream& to) {
  CopyLineBytes(from, to, /*one_line=*/false);
  to.Write(kLineEnd, 2);
}

std::optional<Text> ReadShortLine(ByteStream& from, size_t keep, ByteStream& to,
                                  bool* ended_by_terminator) {
  Text line;
  for (;;) {
    std::span<const uint8_t> ready = from.Fill();
    if (ready.empty()) {
      *ended_by_terminator = false;
      return line;
    }
    const uint8_t* begin = ready.data();
    const uint8_t* const end = begin + ready.size();
    const uint8_t* stop = std::find_if(begin, end, [](uint8_t b) { return b == '\n' || b == '\0'; });
    AppendDroppingCr(line, begin, stop);
    if (line.size() > keep) {
      // The line is passed on from here: what is held, then the rest as it arrives.
      from.Consume(static_cast<size_t>(stop - begin));
      const std::string held = LineBytes(&line, &line + 1);
      to.Write(reinterpret_cast<const uint8_t*>(held.data()), held.size() - 2);
      *ended_by_terminator = CopyLineBytes(from, to, /*one_line=*/true);
      if (!*ended_by_terminator) to.Write(kLineEnd, 2);
      return std::nullopt;
    }
    if (stop != end) {
      from.Consume(static_cast<size_t>(stop - begin) + 1);
      *ended_by_terminator = true;
      return line;
    }
    from.Consume(ready.size());
  }
}

bool PassBytes(ByteStream& stream, int64_t count,
               const std::function<void(std::span<const uint8_t>)>& take) {
  for (int64_t passed = 0; passed < count;) {
    std::span<const uint8_t> ready = stream.Fill();
    if (ready.empty()) return false;
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(count - passed, static_cast<int64_t>(ready.size())));
    take(ready.first(n));
    stream.Consume(n);
    passed += static_cast<int64_t>(n);
  }
  return true;
}

bool TryReadString(ByteStream& stream, int64_t count, Text* out) {
  out->clear();
  // Room for what a chunk normally holds at once; beyond that the text grows
  // only as bytes arrive.
  out->reserve(static_cast<size_t>(std::clamp<int64_t>(count, 0, kReserveLimit)));
  const bool whole = PassBytes(stream, count, [out](std::span<const uint8_t> bytes) {
    AppendBytes(*out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
  if (!whole) out->clear();
  return whole;
}

Text ReadString(ByteStream& stream, int64_t count) {
  Text text;
  if (!TryReadString(stream, count, &text)) FatalStop(u"Error reading from stream");
  return text;
}
