#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A text is a sequence of 16-bit code units; it is never absent (the empty
// text stands for a missing value). Positions are 1-based with 0 meaning
// "not found", except the 0-based, half-open bounds of Slice. None of these
// operations fails.
using Text = std::u16string;

// Position of the first occurrence of `sub` starting at or after `start`, or 0.
int Find(const Text& text, const Text& sub, int start);
// From `start`, `count` characters; a negative count means the rest (padded
// with spaces in front when start < 1).
Text Mid(const Text& text, int start, int count);
Text Left(const Text& text, int n);
Text Right(const Text& text, int n);
// Exactly end - begin characters; positions outside the text give spaces.
Text Slice(const Text& text, int begin, int end);
Text PadRight(const Text& text, int n);
// A-Z and the simple lower-case mappings of Unicode 5.1 from U+00C0 on.
Text Lower(const Text& text);
Text ReplaceAll(const Text& text, const Text& find, const Text& repl);
std::vector<Text> SplitText(const Text& text, const Text& sep);
// Optional blanks and sign, then "$" hex, "%" binary or decimal digits; the
// value wraps modulo 2^32.
int32_t ParseInt(const Text& text);
// Shortest decimal digits, "-" before a negative value.
Text DecimalText(int64_t value);

// Byte b becomes character b (the ISO-8859-1 reading).
Text BytesToText(std::string_view bytes);
// BytesToText(bytes) appended to text.
void AppendBytes(Text& text, std::string_view bytes);
// Each character becomes its low 8 bits.
std::string TextToBytes(const Text& text);
// Each 16-bit unit encoded by itself as UTF-8: 1, 2 or 3 bytes.
std::string ToUtf8(const Text& text);
// Valid UTF-8 decoded (code points above U+FFFF as surrogate pairs); a byte
// that is not part of a valid sequence becomes the character of its value.
Text FromUtf8(std::string_view bytes);
