#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/layout.h"
#include "common/text.h"

// The head of an archived source file: the warning block, when there is one,
// and the five body lines after it that may hold header lines.

// Lines read from the head of a file: the warning block's five and five body lines.
constexpr size_t kHeadLines = 10;
// A longer line is cut to this many bytes: one more than a header line can
// hold, so a line too long to be a header line reads as one.
constexpr size_t kMaxHeadLineBytes = kHeaderLineLimit + 1;
// No more than this is read from any file, whatever its lines.
constexpr size_t kMaxHeadBytes = 1024 * 1024;

// What the head of a file tells.
struct EntryHead {
  bool warning_block = false;  // the file opens with its language's warning block
  bool has_header = false;     // at least one header line among its first five body lines
  // The header values; empty when absent. A later line of a key overrides an earlier one.
  Text id;
  Text author;
  Text date;
  Text title;
  Text description;
};

// The head of a file of the given language whose first lines are `lines`
// (line ends removed). In the file the header lines carry the language's
// comment marker where the source had ";".
EntryHead ParseEntryHead(const std::vector<Text>& lines, const Language& language);

// The first kHeadLines lines of a file and its size in bytes.
struct FileHead {
  std::vector<Text> lines;  // bytes read as Latin-1; CR before a line end dropped
  uint64_t size = 0;
};

// Reads the head of the regular file at path (the file system's bytes),
// relative to the directory open as dir_fd (AT_FDCWD: the current one), at
// most kMaxHeadBytes of it; none when it cannot be opened or read.
std::optional<FileHead> ReadFileHead(int dir_fd, const std::string& path);
