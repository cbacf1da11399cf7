#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/text.h"

// Entry numbers the site is known to lack, ascending, without duplicates.
extern const std::array<std::u16string_view, 218> builtInSkipIds;

// skipList: the entry numbers the run does not request, compared by exact
// text; duplicates are kept. Used by the main thread only.

// Fills skipList with the built-in missing entry numbers, in table order.
void BuildSkipList();
// Appends one element.
void AppendSkip(const Text& number);
// When an element equal to number is on the list, removes one such element
// and returns true.
bool TakeSkip(const Text& number);
// The number of elements on the list, duplicates counted.
size_t SkipListSize();
// Walks an archive language directory and notes every archived source file.
// Unreadable directories add nothing; nothing is printed.
void ScanArchiveDir(const Text& path);
// Appends the entry number of an archived source file's name to skipList.
void NoteArchivedFile(const Text& path);
