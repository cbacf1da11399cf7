#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

// Slow, obvious models of the program's text rules, written straight from
// their definitions (character by character, 64-bit arithmetic, no search
// helpers), for the fuzz targets to hold the real code against.
namespace ref {

int Find(const Text& text, const Text& sub, int start);
Text Slice(const Text& text, int64_t begin, int64_t end);
Text Mid(const Text& text, int start, int count);
Text Left(const Text& text, int n);
Text Right(const Text& text, int n);
Text PadRight(const Text& text, int n);
Text ReplaceAll(const Text& text, const Text& find, const Text& repl);
std::vector<Text> SplitText(const Text& text, const Text& sep);
int32_t ParseInt(const Text& text);
Text DecimalText(int64_t value);
std::string ToUtf8(const Text& text);
Text FromUtf8(std::string_view bytes);

// Whether `sub` stands in `text` at 0-based index `at`.
bool OccursAt(const Text& text, const Text& sub, size_t at);
// The 0-based index of the first occurrence of `sub` at or after `from`; -1 for none.
int64_t IndexOf(const Text& text, const Text& sub, int64_t from);

// The lines a reader gets that reads a line, then goes on while the stream
// has bytes left, from a stream holding `bytes` and then closed: LF and NUL
// end a line, CR is dropped, and an empty stream gives one empty line.
std::vector<Text> StreamLines(std::string_view bytes);

}  // namespace ref
