// The text operations against slow models written from their definitions.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "fuzz_support.h"
#include "reference.h"

namespace {

// Results that would be this long are not built: the rules hold for any
// length, and the fuzzer must not spend its memory on spaces.
constexpr int64_t kLongest = 1 << 16;

// A text from the input: bytes as characters, or pairs of bytes as 16-bit
// units, so that both the site's texts and any other units come up.
Text TakeText(FuzzedDataProvider& input) {
  const bool wide = input.ConsumeBool();
  const std::string bytes = input.ConsumeRandomLengthString(256);
  if (!wide) return SiteText(bytes);
  Text text;
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) << 8 |
                                  static_cast<unsigned char>(bytes[k + 1]));
  }
  return text;
}

// A bound or count: mostly near the text, sometimes anywhere in 32 bits.
int TakeInt(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? input.ConsumeIntegral<int>()
                             : input.ConsumeIntegralInRange<int>(-300, 300);
}

std::string Show(const Text& text) {
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char unit[8];
      std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned>(c));
      out += unit;
    }
  }
  return "\"" + out + "\"";
}

void Expect(bool ok, const std::string& what, std::string_view input) {
  if (!ok) Fail(what, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  FuzzedDataProvider input(data, size);
  const Text a = TakeText(input);
  const Text b = TakeText(input);
  const Text c = TakeText(input);
  const int m = TakeInt(input);
  const int n = TakeInt(input);
  const std::string at = " on " + Show(a) + " " + Show(b) + " " + Show(c) + " " +
                         std::to_string(m) + " " + std::to_string(n);

  Expect(Find(a, b, m) == ref::Find(a, b, m), "Find" + at, raw);
  Expect(Left(a, m) == ref::Left(a, m), "Left" + at, raw);
  Expect(Right(a, m) == ref::Right(a, m), "Right" + at, raw);
  if (std::max<int64_t>(int64_t{n} - m, 0) <= kLongest) {
    Expect(Slice(a, m, n) == ref::Slice(a, m, n), "Slice" + at, raw);
  }
  if (m <= kLongest) Expect(PadRight(a, m) == ref::PadRight(a, m), "PadRight" + at, raw);
  if (m > -kLongest || n >= 0) Expect(Mid(a, m, n) == ref::Mid(a, m, n), "Mid" + at, raw);
  Expect(ReplaceAll(a, b, c) == ref::ReplaceAll(a, b, c), "ReplaceAll" + at, raw);
  Expect(SplitText(a, b) == ref::SplitText(a, b), "SplitText" + at, raw);
  Expect(ParseInt(a) == ref::ParseInt(a), "ParseInt" + at, raw);
  const int64_t wide = static_cast<int64_t>(static_cast<uint64_t>(m) << 32 ^ static_cast<uint32_t>(n));
  Expect(DecimalText(wide) == ref::DecimalText(wide), "DecimalText of " + std::to_string(wide), raw);
  Expect(ToUtf8(a) == ref::ToUtf8(a), "ToUtf8" + at, raw);
  const std::string a_bytes = TextToBytes(a);
  Expect(FromUtf8(a_bytes) == ref::FromUtf8(a_bytes), "FromUtf8" + at, raw);
  Text byte_chars;
  for (unsigned char byte : a_bytes) byte_chars += static_cast<char16_t>(byte);
  Expect(BytesToText(a_bytes) == byte_chars, "BytesToText" + at, raw);

  // Byte-valued texts (all the site ever sends) survive both round trips.
  const Text& site = byte_chars;
  Expect(TextToBytes(site) == a_bytes, "TextToBytes" + at, raw);
  Expect(FromUtf8(ToUtf8(site)) == site, "UTF-8 round trip" + at, raw);

  // Lower keeps the length, maps each unit by itself, A to Z as ASCII, and
  // leaves U+0080 to U+00BF and every other unit below U+00C0 alone.
  const Text lower = Lower(a);
  Expect(lower.size() == a.size(), "Lower length" + at, raw);
  for (size_t k = 0; k < a.size() && lower.size() == a.size(); ++k) {
    const char16_t u = a[k];
    const char16_t expected_below_c0 = u >= u'A' && u <= u'Z' ? u + 32 : u;
    if (u < 0xC0) Expect(lower[k] == expected_below_c0, "Lower below U+00C0" + at, raw);
    Expect(Lower(Text(1, u)) == Text(1, lower[k]), "Lower unit by unit" + at, raw);
  }
  Expect(Lower(lower) == lower, "Lower twice" + at, raw);
  return 0;
}
