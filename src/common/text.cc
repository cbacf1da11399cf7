#include "common/text.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct LowerRun {
  char16_t first;
  char16_t last;
  int stride;
  int delta;
};

constexpr LowerRun kLowerRuns[] = {
#include "common/lower_table.inc"
};

char16_t LowerUnit(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? c + 32 : c;
  if (c < 0xC0) return c;
  // The last run whose first unit is at or below c.
  auto run = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                              [](char16_t u, const LowerRun& r) { return u < r.first; });
  if (run == std::begin(kLowerRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return static_cast<char16_t>(c + run->delta);
}

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Value of c as a digit of the given base, or -1.
int DigitValue(char16_t c, int base) {
  int v = -1;
  if (c >= u'0' && c <= u'9') v = c - u'0';
  else if (c >= u'a' && c <= u'f') v = c - u'a' + 10;
  else if (c >= u'A' && c <= u'F') v = c - u'A' + 10;
  return v < base ? v : -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Length of the valid UTF-8 sequence at the front of `rest` and its code point
// in `cp`; 0 when the first byte does not start one.
size_t DecodeUtf8(std::string_view rest, uint32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(rest[i]); };
  unsigned char b0 = byte(0);
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (rest.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Slice over 64-bit bounds, so that callers may compute them without overflow.
Text SliceWide(const Text& text, int64_t begin, int64_t end) {
  if (end <= begin) return Text();
  int64_t length = static_cast<int64_t>(text.size());
  int64_t in_begin = std::clamp<int64_t>(begin, 0, length);
  int64_t in_end = std::clamp<int64_t>(end, in_begin, length);
  if (in_begin == begin && in_end == end) {
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
  }
  int64_t lead = std::min(std::max<int64_t>(-begin, 0), end - begin);
  int64_t inner = in_end - in_begin;
  Text out;
  out.reserve(static_cast<size_t>(end - begin));
  out.append(static_cast<size_t>(lead), u' ');
  out.append(text, static_cast<size_t>(in_begin), static_cast<size_t>(inner));
  out.append(static_cast<size_t>(end - begin - lead - inner), u' ');
  return out;
}

// The first unit equal to c in [begin, end), or end. Scans the bytes with
// memchr for one byte of c's in-memory form, checking the whole unit at each
// hit; a unit equal to c shows that byte before any later unit can.
const char16_t* FindUnit(const char16_t* begin, const char16_t* end, char16_t c) {
  unsigned char image[sizeof c];
  std::memcpy(image, &c, sizeof c);
  const unsigned char byte = image[0] != 0 ? image[0] : image[1];  // a non-zero byte is rarer
  const auto* base = reinterpret_cast<const unsigned char*>(begin);
  const auto* stop = reinterpret_cast<const unsigned char*>(end);
  for (const unsigned char* from = base; from < stop;) {
    const auto* hit = static_cast<const unsigned char*>(
        std::memchr(from, byte, static_cast<size_t>(stop - from)));
    if (hit == nullptr) break;
    const char16_t* unit = begin + (hit - base) / 2;
    if (*unit == c) return unit;
    from = hit + 1;
  }
  return end;
}

// Index of the first occurrence of needle[0, m) in text[0, n), or n when there
// is none; 1 <= m.
size_t Search(const char16_t* text, size_t n, const char16_t* needle, size_t m) {
  if (m > n) return n;
  const char16_t* const after_last_start = text + (n - m) + 1;
  for (const char16_t* p = text;; ++p) {
    p = FindUnit(p, after_last_start, needle[0]);
    if (p == after_last_start) return n;
    if (std::equal(needle + 1, needle + m, p + 1)) return static_cast<size_t>(p - text);
  }
}

// The first occurrence of a non-empty sub at or after index from, or npos.
size_t IndexOf(std::u16string_view text, std::u16string_view sub, size_t from) {
  if (from > text.size()) return std::u16string_view::npos;
  const size_t n = text.size() - from;
  const size_t at = Search(text.data() + from, n, sub.data(), sub.size());
  return at == n ? std::u16string_view::npos : from + at;
}

}  // namespace

int Find(const Text& text, const Text& sub, int start) {
  if (start < 1) start = 1;
  size_t from = static_cast<size_t>(start) - 1;
  if (from > text.size() || sub.size() > text.size() - from) return 0;
  if (sub.empty()) return start;
  size_t at = IndexOf(text, sub, from);
  return at == std::u16string_view::npos ? 0 : static_cast<int>(at) + 1;
}

Text Mid(const Text& text, int start, int count) {
  int64_t length = static_cast<int64_t>(text.size());
  if (start > length) return Text();
  int64_t p = static_cast<int64_t>(start) - 1;
  if (count < 0) return SliceWide(text, p, length);
  int64_t n = count;
  if (p < 0) {
    n += p;
    p = 0;
  }
  n = std::min(n, length - p);
  if (n <= 0) return Text();
  return text.substr(static_cast<size_t>(p), static_cast<size_t>(n));
}

Text Left(const Text& text, int n) {
  if (n <= 0) return Text();
  return text.substr(0, static_cast<size_t>(n));
}

Text Right(const Text& text, int n) {
  if (n <= 0) return Text();
  size_t keep = std::min(text.size(), static_cast<size_t>(n));
  return text.substr(text.size() - keep);
}

Text Slice(const Text& text, int begin, int end) { return SliceWide(text, begin, end); }

Text PadRight(const Text& text, int n) { return Slice(text, 0, n); }

Text Lower(const Text& text) {
  Text out(text);
  for (char16_t& c : out) c = LowerUnit(c);
  return out;
}

Text ReplaceAll(const Text& text, const Text& find, const Text& repl) {
  if (find.empty()) return text;
  std::u16string_view view(text);
  size_t at = IndexOf(view, find, 0);
  if (at == std::u16string_view::npos) return text;
  Text out;
  out.reserve(text.size());
  size_t from = 0;
  do {
    out.append(view.substr(from, at - from));
    out.append(repl);
    from = at + find.size();
    at = IndexOf(view, find, from);
  } while (at != std::u16string_view::npos);
  out.append(view.substr(from));
  return out;
}

std::vector<Text> SplitText(const Text& text, const Text& sep) {
  std::vector<Text> pieces;
  if (sep.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  std::u16string_view view(text);
  size_t from = 0;
  for (size_t at; (at = IndexOf(view, sep, from)) != std::u16string_view::npos;
       from = at + sep.size()) {
    pieces.emplace_back(view.substr(from, at - from));
  }
  pieces.emplace_back(view.substr(from));
  return pieces;
}

int32_t ParseInt(const Text& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  uint32_t base = 10;
  if (i < text.size() && text[i] == u'$') base = 16, ++i;
  else if (i < text.size() && text[i] == u'%') base = 2, ++i;
  uint32_t value = 0;
  for (int d; i < text.size() && (d = DigitValue(text[i], static_cast<int>(base))) >= 0; ++i) {
    value = value * base + static_cast<uint32_t>(d);
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);  // modulo 2^32 since C++20
}

Text DecimalText(int64_t value) {
  // Digits of the magnitude in unsigned arithmetic, so INT64_MIN works too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char16_t buffer[24];
  char16_t* end = std::end(buffer);
  char16_t* p = end;
  do {
    *--p = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = u'-';
  return Text(p, end);
}

Text BytesToText(std::string_view bytes) {
  Text out;
  AppendBytes(out, bytes);
  return out;
}

void AppendBytes(Text& text, std::string_view bytes) {
  // Widened into a buffer of its own, in groups of a fixed size that the
  // compiler turns into a few wide steps, then appended in one copy.
  constexpr size_t kGroup = 16;
  char16_t block[1024];
  text.reserve(text.size() + bytes.size());
  while (!bytes.empty()) {
    const size_t count = std::min(bytes.size(), std::size(block));
    size_t i = 0;
    for (; i + kGroup <= count; i += kGroup) {
      for (size_t k = 0; k < kGroup; ++k) block[i + k] = static_cast<unsigned char>(bytes[i + k]);
    }
    for (; i < count; ++i) block[i] = static_cast<unsigned char>(bytes[i]);
    text.append(block, count);
    bytes.remove_prefix(count);
  }
}

std::string TextToBytes(const Text& text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

std::string ToUtf8(const Text& text) {
  // Characters below 0x80 are one byte each: a text of them alone (the
  // common case) is copied without growing the string a byte at a time.
  std::string out(text.size(), '\0');
  size_t i = 0;
  for (; i < text.size() && text[i] < 0x80; ++i) out[i] = static_cast<char>(text[i]);
  if (i == text.size()) return out;
  out.resize(i);
  out.reserve(i + 3 * (text.size() - i));
  for (; i < text.size(); ++i) AppendUtf8(out, text[i]);
  return out;
}

Text FromUtf8(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    uint32_t cp;
    size_t len = DecodeUtf8(bytes, cp);
    if (len == 0) {
      cp = static_cast<unsigned char>(bytes[0]);
      len = 1;
    }
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    bytes.remove_prefix(len);
  }
  return out;
}
