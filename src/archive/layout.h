#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/text.h"

// Where archive files go, how they are named at each stage, and the lines a
// file begins with. All paths are relative to the archive root (the current
// directory) and use "/" as separator.

// One row of the language table.
struct Language {
  Text directory;       // "Orvelan" or "Tessaric"
  Text comment_marker;  // ";" or "'"
};

// The language of an extension (exact, case-sensitive); none for any other
// extension, the empty one included.
std::optional<Language> FindLanguage(const Text& extension);

// The last component of a request path ("\" counts as "/"), split at its last ".".
struct DownloadName {
  Text name;       // the text after the last "/" or "\"
  Text extension;  // after the last "." of name; empty when name has no "."
  Text base;       // name up to that "."; the whole name when it has none
};
DownloadName SplitDownloadName(const Text& request_path);

// Each of \ / : * ? " < > | becomes "_"; nothing else changes.
Text SanitiseTitle(const Text& title);
// The category directory: "Unknown Category" for an empty category or one that
// sanitises to "." or ".."; otherwise the sanitised category. Always one component.
Text CategoryDirName(const Text& category);

// language directory + "/" + category directory.
Text EntryDirPath(const Language& language, const Text& category);
// entry directory + "/" + download name.
Text TemporaryPath(const Text& entry_dir, const DownloadName& name);
// entry directory + "/" + base + " - " + title + "." + extension; the title is
// used as given (sanitise it first).
Text ArchivePath(const Text& entry_dir, const DownloadName& name, const Text& title);

// The title cut, at a character boundary, so that the archive file's name
// (base + " - " + title + "." + extension, in the UTF-8 the file system is
// given) takes at most name_max bytes; unchanged when the name fits. The base
// and the extension are never cut: when they alone do not fit, the title is
// empty and the name is still too long.
Text FitTitle(const DownloadName& name, const Text& title, size_t name_max);

// The entry number an archived source file's name gives: for a path whose
// extension, in any case, is "orv" or "tsq", the file name's text before its
// first " - "; none when the extension differs, the name holds no " - " or
// begins with it.
std::optional<Text> ArchivedEntryNumber(const Text& path);
// The same read-back on a path as the file system's bytes (UTF-8): the entry
// number's bytes, a view into path.
std::optional<std::string_view> ArchivedEntryNumberBytes(std::string_view path);

// The canonical decimal number a text is (digits only, no leading zero, "0"
// itself included, at most 2^32 - 1); none for every other text. Such a text
// and its value determine each other, so keeping the value keeps the text.
template <typename Char>
std::optional<uint32_t> CanonicalNumber(std::basic_string_view<Char> text) {
  if (text.empty() || text.size() > 10 || (text[0] == Char('0') && text.size() > 1)) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const Char c : text) {
    if (c < Char('0') || c > Char('9')) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - Char('0'));
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// The key and value of a header line among a file's first five body lines.
struct HeaderLine {
  Text key;    // "ID", "Author", "Date", "Title" or "Description"
  Text value;  // everything after the first ": " that follows "; "
};
// The header line a body line is, or none when it is not one.
std::optional<HeaderLine> ParseHeaderLine(const Text& line);
// The longest line, in characters, that can be a header line.
constexpr size_t kHeaderLineLimit = 64 * 1024;
// The console line that echoes a header: a tab, the key's label, the value.
Text HeaderEcho(const HeaderLine& header);

// The five lines that open the file of an entry not declared public domain.
std::vector<Text> WarningBlock(const Language& language);
