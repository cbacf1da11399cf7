// The header rule and the archive's names, against models written from
// their definitions on the reference text operations, and the promise that
// every name the site's texts make stays inside its directory.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "archive/layout.h"
#include "fuzz_support.h"
#include "reference.h"

namespace {

// The nine characters that SanitiseModel turns into underscores.
const Text kUnsafe = u"\\/:*?\"<>|";

Text TakeText(FuzzedDataProvider& input) {
  return SiteText(input.ConsumeRandomLengthString(300));
}

// Positions count from 1, so the key begins at 3, just after "; ". In "; ID: 7" the separator is
// found at 5, which makes the key Mid(line, 3, 2) = "ID" and the value everything from position 7,
// "7".
std::optional<HeaderLine> HeaderModel(const Text& line) {
  if (ref::Left(line, 2) != u"; ") return std::nullopt;
  const int separator = ref::Find(line, u": ", 3);
  // Find answers 0 for no match, which no real position can be.
  if (separator == 0) return std::nullopt;
  const Text key = ref::Mid(line, 3, separator - 3);
  // The key must match exactly: "id" or "ID " gives no header line.
  for (const Text known : {u"ID", u"Author", u"Date", u"Title", u"Description"}) {
    if (key == known) return HeaderLine{key, ref::Mid(line, separator + 2, -1)};
  }
  return std::nullopt;
}

// The last return stands for Description without testing for it, so this suits only the five keys
// that HeaderModel lets through.
Text LabelModel(const Text& key) {
  if (key == u"ID") return u"Entry: #";
  if (key == u"Author") return u"Author: ";
  if (key == u"Date") return u"Date submitted: ";
  if (key == u"Title") return u"Title: ";
  return u"Description: ";
}

// Replaces one character by one underscore, so the length stays the same: "a/b?" becomes "a_b_".
Text SanitiseModel(const Text& text) {
  Text out;
  for (char16_t c : text) out += ref::IndexOf(kUnsafe, Text(1, c), 0) >= 0 ? u'_' : c;
  return out;
}

// The empty name is replaced before sanitising, but "." and ".." must be caught afterwards,
// because they hold no unsafe character and pass through unchanged. A category "/" becomes "_" and
// is kept.
Text CategoryModel(const Text& category) {
  const Text name = SanitiseModel(category.empty() ? Text(u"Unknown Category") : category);
  return name == u"." || name == u".." ? Text(u"Unknown Category") : name;
}

// The name is what follows the last slash or backslash, and the last dot in it parts base from
// extension: "/codearcs/a/b.tar.orv" gives "b.tar.orv", "b.tar" and "orv". A path that ends in a
// separator gives three empty texts.
DownloadName DownloadNameModel(const Text& path) {
  DownloadName d;
  size_t start = 0;
  for (size_t k = 0; k < path.size(); ++k) {
    if (path[k] == u'/' || path[k] == u'\\') start = k + 1;
  }
  d.name = path.substr(start);
  // -1 marks a name without a dot, since 0 is a real position: ".orv" has an empty base and the
  // extension "orv".
  int64_t dot = -1;
  for (size_t k = 0; k < d.name.size(); ++k) {
    if (d.name[k] == u'.') dot = static_cast<int64_t>(k);
  }
  d.base = dot < 0 ? d.name : d.name.substr(0, static_cast<size_t>(dot));
  d.extension = dot < 0 ? Text() : d.name.substr(static_cast<size_t>(dot) + 1);
  return d;
}

// True for a name that adds exactly one level below a directory: neither empty nor a dot name, and
// without a separator of either kind.
bool IsOneComponent(const Text& name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\") == Text::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  FuzzedDataProvider input(data, size);
  const Text line = TakeText(input);
  const Text url = TakeText(input);
  const Text category = TakeText(input);
  const Text title = TakeText(input);

  const std::optional<HeaderLine> header = ParseHeaderLine(line);
  const std::optional<HeaderLine> expected_header = HeaderModel(line);
  // Presence is compared first, so the fields are read only when both results hold a header.
  if (header.has_value() != expected_header.has_value() ||
      (header && (header->key != expected_header->key || header->value != expected_header->value))) {
    Fail("ParseHeaderLine", raw);
  }
  if (header && HeaderEcho(*header) != u"\t" + LabelModel(header->key) + header->value) {
    Fail("HeaderEcho", raw);
  }

  // The fixed prefix supplies a slash before the link, so a link without any separator becomes the
  // download name as a whole.
  const Text request_path = u"/codearcs/" + url;
  const DownloadName names = SplitDownloadName(request_path);
  const DownloadName expected_names = DownloadNameModel(request_path);
  if (names.name != expected_names.name || names.base != expected_names.base ||
      names.extension != expected_names.extension) {
    Fail("SplitDownloadName", raw);
  }
  const Text safe_title = SanitiseTitle(title);
  if (safe_title != SanitiseModel(title)) Fail("SanitiseTitle", raw);
  const Text category_dir = CategoryDirName(category);
  if (category_dir != CategoryModel(category) || !IsOneComponent(category_dir)) {
    Fail("CategoryDirName", raw);
  }

  const std::optional<Language> language = FindLanguage(names.extension);
  // Only these two lower-case extensions are known; "ORV" must find no language.
  const bool known = names.extension == u"orv" || names.extension == u"tsq";
  if (language.has_value() != known) Fail("FindLanguage", raw);
  // The checks below need a language, so any other extension ends the run here. That also matters
  // for the component check at the end: a name with a known extension holds a dot and three
  // letters, so it cannot be empty, "." or "..".
  if (!language) return 0;
  const Text directory = names.extension == u"orv" ? u"Orvelan" : u"Tessaric";
  const Text marker = names.extension == u"orv" ? u";" : u"'";
  if (language->directory != directory || language->comment_marker != marker) Fail("FindLanguage", raw);
  // Marker, space and 78 dashes make a line of 80 characters.
  const Text rule = marker + u" " + Text(78, u'-');
  if (WarningBlock(*language) !=
      std::vector<Text>{u"", rule, marker + u" WARNING: This code has NOT been declared as Public Domain!",
                        rule, u""}) {
    Fail("WarningBlock", raw);
  }

  // Both names of a file of a known language stand directly in the entry
  // directory, whatever the link, category and title held.
  const Text entry_dir = EntryDirPath(*language, category);
  const Text temporary = TemporaryPath(entry_dir, names);
  const Text archive = ArchivePath(entry_dir, names, safe_title);
  if (entry_dir != directory + u"/" + category_dir ||
      temporary != entry_dir + u"/" + names.name ||
      archive != entry_dir + u"/" + names.base + u" - " + safe_title + u"." + names.extension) {
    Fail("entry, temporary or archive path", raw);
  }
  // The archive path is cut after the entry directory and its slash, which leaves the file name
  // alone. It contains the sanitised title, so a slash in the title must not add a level.
  if (!IsOneComponent(names.name) || !IsOneComponent(archive.substr(entry_dir.size() + 1))) {
    Fail("a file name that is not one component", raw);
  }
  return 0;
}
