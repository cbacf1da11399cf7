/*
 * Computes the expected results of the text operations one character at a time, without state
 * shared between calls. OccursAt is the base of IndexOf, ReplaceAll and SplitText, Find rests on
 * IndexOf, and Mid and PadRight rest on Slice. Find and Mid count positions from 1, while
 * OccursAt, IndexOf and Slice count from 0, so the conversions by one between them matter. Bounds
 * are widened to 64 bits before any arithmetic, which keeps int arguments at their limits from
 * overflowing.
 */
#include "reference.h"

namespace ref {

bool OccursAt(const Text& text, const Text& sub, size_t at) {
  // Must come before the loop, which reads the text without a bounds check. An empty `sub` occurs
  // at every index up to and including the text's size.
  if (at + sub.size() > text.size()) return false;
  for (size_t k = 0; k < sub.size(); ++k) {
    if (text[at + k] != sub[k]) return false;
  }
  return true;
}

int64_t IndexOf(const Text& text, const Text& sub, int64_t from) {
  if (from < 0) from = 0;
  // Adding on the left in signed arithmetic avoids a size subtraction that would wrap when `sub`
  // is longer than the text; the loop then does not run at all.
  for (int64_t at = from; at + static_cast<int64_t>(sub.size()) <= static_cast<int64_t>(text.size());
       ++at) {
    if (OccursAt(text, sub, static_cast<size_t>(at))) return at;
  }
  return -1;
}

int Find(const Text& text, const Text& sub, int start) {
  const int64_t length = static_cast<int64_t>(text.size());
  const int64_t s = start < 1 ? 1 : start;
  // An empty `sub` is found where the search starts, up to one past the last character: in "abc" a
  // start of 4 gives 4, and 5 gives 0.
  if (sub.empty()) return s <= length + 1 ? static_cast<int>(s) : 0;
  if (s - 1 + static_cast<int64_t>(sub.size()) > length) return 0;
  const int64_t at = IndexOf(text, sub, s - 1);
  return at < 0 ? 0 : static_cast<int>(at + 1);
}

// Takes the half-open range from begin to end and fills places outside the text with spaces:
// Slice("abc", -1, 4) is " abc ". An end at or before begin gives an empty text.
Text Slice(const Text& text, int64_t begin, int64_t end) {
  Text out;
  for (int64_t k = begin; k < end; ++k) {
    out += k >= 0 && k < static_cast<int64_t>(text.size()) ? text[static_cast<size_t>(k)] : u' ';
  }
  return out;
}

Text Mid(const Text& text, int start, int count) {
  const int64_t length = static_cast<int64_t>(text.size());
  if (start > length) return Text();
  int64_t p = static_cast<int64_t>(start) - 1;
  // A negative count means up to the end. Here the start is not raised to 1, so Mid("abc", -1, -1)
  // begins with two spaces.
  if (count < 0) return Slice(text, p, length);
  int64_t n = count;
  // With a count given, places before the first character use it up without yielding anything:
  // Mid("abc", -1, 4) loses two of its four and gives "ab".
  if (start < 1) {
    n -= 1 - static_cast<int64_t>(start);
    p = 0;
  }
  if (n > length - p) n = length - p;
  if (n <= 0) return Text();
  return Slice(text, p, p + n);
}

Text Left(const Text& text, int n) {
  Text out;
  for (int64_t k = 0; k < n && k < static_cast<int64_t>(text.size()); ++k) out += text[k];
  return out;
}

Text Right(const Text& text, int n) {
  Text out;
  const int64_t length = static_cast<int64_t>(text.size());
  for (int64_t k = length - n < 0 ? 0 : length - n; n > 0 && k < length; ++k) out += text[k];
  return out;
}

// Cuts as well as pads: "abcd" to 2 is "ab", and "ab" to 4 gains two spaces.
Text PadRight(const Text& text, int n) { return Slice(text, 0, n); }

Text ReplaceAll(const Text& text, const Text& find, const Text& repl) {
  // An empty `find` would match everywhere and move k by nothing, so the loop would not end.
  if (find.empty()) return text;
  Text out;
  size_t k = 0;
  while (k < text.size()) {
    if (OccursAt(text, find, k)) {
      out += repl;
      // Goes on after the match, and the replacement is not searched again: "aa" to "b" turns
      // "aaa" into "ba".
      k += find.size();
    } else {
      out += text[k++];
    }
  }
  return out;
}

std::vector<Text> SplitText(const Text& text, const Text& sep) {
  // Starting with one piece makes an empty text yield one empty piece, and a separator at either
  // end yields an empty piece there.
  std::vector<Text> pieces(1);
  if (sep.empty()) {
    pieces[0] = text;
    return pieces;
  }
  size_t k = 0;
  while (k < text.size()) {
    if (OccursAt(text, sep, k)) {
      pieces.emplace_back();
      k += sep.size();
    } else {
      pieces.back() += text[k++];
    }
  }
  return pieces;
}

// Reads blanks, one optional sign, an optional base prefix and then digits up to the first
// character that is none: "-$1F" is -31, "12ab" is 12, and a text without digits is 0. Larger
// values wrap to 32 signed bits, so "4294967295" is -1.
int32_t ParseInt(const Text& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n' ||
                             text[i] == u'\v' || text[i] == u'\f' || text[i] == u'\r')) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  } else if (i < text.size() && text[i] == u'+') {
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i < text.size() && text[i] == u'%') {
    base = 2;
    ++i;
  }
  const Text digits = u"0123456789abcdef";
  uint64_t value = 0;  // kept below 2^32
  for (; i < text.size(); ++i) {
    int digit = -1;
    for (int d = 0; d < base; ++d) {
      if (text[i] == digits[d] || (d >= 10 && text[i] == digits[d] - 32)) digit = d;
    }
    if (digit < 0) break;
    value = (value * base + digit) % (uint64_t{1} << 32);
  }
  // The second modulo keeps a negated zero at 0 instead of 2^32.
  if (negative) value = ((uint64_t{1} << 32) - value) % (uint64_t{1} << 32);
  return value >= (uint64_t{1} << 31) ? static_cast<int32_t>(static_cast<int64_t>(value) - (int64_t{1} << 32))
                                      : static_cast<int32_t>(value);
}

Text DecimalText(int64_t value) {
  const std::string digits = std::to_string(value);
  return Text(digits.begin(), digits.end());
}

// Encodes each 16-bit unit by itself, so the halves of a surrogate pair become three bytes each.
// U+00E9 gives 0xC0 + 3 and 0x80 + 41, that is C3 A9.
std::string ToUtf8(const Text& text) {
  std::string out;
  for (char16_t c : text) {
    const unsigned u = c;
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 + u / 64);
      out += static_cast<char>(0x80 + u % 64);
    } else {
      out += static_cast<char>(0xE0 + u / 4096);
      out += static_cast<char>(0x80 + u / 64 % 64);
      out += static_cast<char>(0x80 + u % 64);
    }
  }
  return out;
}

namespace {

// The well-formed UTF-8 sequences: the allowed range of each byte, by first byte.
struct Form {
  unsigned char first_low, first_high;
  unsigned char ranges[3][2];  // of the following bytes; {0, 0} ends the list
};
// The first-byte ranges do not overlap, so at most one row can set the length in FromUtf8.
constexpr Form kForms[] = {
    {0xC2, 0xDF, {{0x80, 0xBF}, {0, 0}, {0, 0}}},
    {0xE0, 0xE0, {{0xA0, 0xBF}, {0x80, 0xBF}, {0, 0}}},
    {0xE1, 0xEC, {{0x80, 0xBF}, {0x80, 0xBF}, {0, 0}}},
    {0xED, 0xED, {{0x80, 0x9F}, {0x80, 0xBF}, {0, 0}}},
    {0xEE, 0xEF, {{0x80, 0xBF}, {0x80, 0xBF}, {0, 0}}},
    {0xF0, 0xF0, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF1, 0xF3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF4, 0xF4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

}  // namespace

Text FromUtf8(std::string_view bytes) {
  Text out;
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = bytes[i];
    size_t length = 0;
    for (const Form& form : kForms) {
      if (b < form.first_low || b > form.first_high) continue;
      size_t n = 1;
      while (n < 4 && form.ranges[n - 1][0] != 0) ++n;
      // Checked before the following bytes are read, since a sequence may be cut off by the end of
      // the input.
      bool ok = i + n <= bytes.size();
      for (size_t k = 1; ok && k < n; ++k) {
        const unsigned char c = bytes[i + k];
        ok = c >= form.ranges[k - 1][0] && c <= form.ranges[k - 1][1];
      }
      if (ok) length = n;
    }
    // A byte that begins no well-formed sequence becomes the character of the same value, and only
    // that byte is consumed: E9 41 gives U+00E9 and "A".
    if (length == 0) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    uint32_t cp = length == 2 ? b - 0xC0u : length == 3 ? b - 0xE0u : b - 0xF0u;
    for (size_t k = 1; k < length; ++k) cp = cp * 64 + (static_cast<unsigned char>(bytes[i + k]) - 0x80u);
    // Code points beyond 16 bits become a surrogate pair: U+1F600 leaves 0xF600, which splits into
    // D83D and DE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + (cp - 0x10000) / 1024);
      out += static_cast<char16_t>(0xDC00 + (cp - 0x10000) % 1024);
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += length;
  }
  return out;
}

std::vector<Text> StreamLines(std::string_view bytes) {
  std::vector<Text> lines;
  Text line;
  size_t raw = 0;  // bytes of the line being read, CRs included
  for (const char c : bytes) {
    if (c == '\n' || c == '\0') {
      lines.push_back(line);
      line.clear();
      raw = 0;
    } else {
      ++raw;
      if (c != '\r') line += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
  }
  // Because `raw` counts CRs, a last line holding only a CR still counts as an empty line, whereas
  // nothing is added after a final LF: "a\n" is one line and "a\n\r" is two.
  if (raw > 0 || lines.empty()) lines.push_back(line);
  return lines;
}

}  // namespace ref
