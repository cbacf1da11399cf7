/*
 * Holds the archive's naming and text rules to tables of inputs and expected results. A request
 * path is split into base and extension, the extension picks a language with its directory and
 * comment marker, and title and category are made fit for a path. The path tests follow these
 * steps up to the finished archive path, and the last test reads the entry number back out of one.
 * Header lines, the warning block and request targets are tested on their own, and no test leaves
 * state for another.
 */
#include "archive/layout.h"

#include <gtest/gtest.h>

#include "archive/download_worker.h"

namespace {

// Test messages go out as narrow characters, so a 16-bit text is turned into UTF-8 first.
std::string Show(const Text& text) { return ToUtf8(text); }

TEST(ArchiveLayout, LanguageTableMatchesExactExtensionsOnly) {
  static const struct {
    const char16_t* extension;
    bool found;
    const char16_t* directory;
    const char16_t* marker;
  } cases[] = {
      {u"orv", true, u"Orvelan", u";"},
      {u"tsq", true, u"Tessaric", u"'"},
      {u"ORV", false, u"", u""},
      {u"Tsq", false, u"", u""},
      {u"", false, u"", u""},
      {u"orv ", false, u"", u""},
      {u"txt", false, u"", u""},
  };
  for (const auto& c : cases) {
    const std::optional<Language> language = FindLanguage(c.extension);
    ASSERT_EQ(language.has_value(), c.found) << Show(c.extension);
    // Rows that find nothing stop here; their empty directory and marker are only fillers.
    if (!language) continue;
    EXPECT_EQ(language->directory, c.directory) << Show(c.extension);
    EXPECT_EQ(language->comment_marker, c.marker) << Show(c.extension);
  }
}

// "42 - .orv" takes 9 of a 20-byte limit, leaving 11 bytes for the title;
// "\u00e9" takes 2 bytes and "\u20ac" 3 in the name as written.
TEST(ArchiveLayout, TitleIsCutAtACharacterSoTheArchiveNameFits) {
  static const struct {
    const char* name;
    Text base;
    Text title;
    size_t name_max;
    Text fitted;
  } cases[] = {
      {"fits", u"42", u"abc", 20, u"abc"},
      {"exactly at the limit", u"42", u"abcdefghijk", 20, u"abcdefghijk"},
      {"one byte over", u"42", u"abcdefghijkl", 20, u"abcdefghijk"},
      {"two-byte character across the limit", u"42", u"abcdefghij\u00e9", 20, u"abcdefghij"},
      {"two-byte character just fitting", u"42", u"abcdefghi\u00e9x", 20, u"abcdefghi\u00e9"},
      {"three-byte character across the limit", u"42", u"abcdefghi\u20ac", 20, u"abcdefghi"},
      {"no title", u"42", u"", 20, u""},
      {"base and extension fill the limit", u"1234567890123", u"abc", 20, u""},
      {"base and extension alone too long", Text(30, u'1'), u"abc", 20, u""},
      {"300 characters at 255 bytes", u"42", Text(300, u'x'), 255, Text(246, u'x')},
      {"300 two-byte characters at 255 bytes", u"42", Text(300, u'\u00e9'), 255, Text(123, u'\u00e9')},
  };
  for (const auto& c : cases) {
    const DownloadName name{c.base + u".orv", u"orv", c.base};
    EXPECT_EQ(Show(FitTitle(name, c.title, c.name_max)), Show(c.fitted)) << c.name;
  }
}

// Slash and backslash both end a directory. A dot counts only in the last component, so
// "dir.v2/42" has no extension, and a question mark starts no query. Either part may come out
// empty: "42." has no extension, ".orv" no base.
TEST(ArchiveLayout, DownloadNameIsTheLastComponentSplitAtItsLastDot) {
  static const struct {
    const char16_t* request_path;
    const char16_t* name;
    const char16_t* base;
    const char16_t* extension;
  } cases[] = {
      {u"/codearcs/42.orv", u"42.orv", u"42", u"orv"},
      {u"/codearcs/files/7/42.tsq", u"42.tsq", u"42", u"tsq"},
      {u"/codearcs/files\\42.orv", u"42.orv", u"42", u"orv"},
      {u"/codearcs/a\\b/c\\42.orv", u"42.orv", u"42", u"orv"},
      {u"/codearcs/42.tar.orv", u"42.tar.orv", u"42.tar", u"orv"},
      {u"/codearcs/dir.v2/42", u"42", u"42", u""},
      {u"/codearcs/", u"", u"", u""},
      {u"/codearcs/42.", u"42.", u"42", u""},
      {u"/codearcs/.orv", u".orv", u"", u"orv"},
      {u"/codearcs/42.ORV", u"42.ORV", u"42", u"ORV"},
      {u"/codearcs/a b?x=1.orv", u"a b?x=1.orv", u"a b?x=1", u"orv"},
  };
  for (const auto& c : cases) {
    const DownloadName name = SplitDownloadName(c.request_path);
    EXPECT_EQ(name.name, c.name) << Show(c.request_path);
    EXPECT_EQ(name.base, c.base) << Show(c.request_path);
    EXPECT_EQ(name.extension, c.extension) << Show(c.request_path);
  }
}

TEST(ArchiveLayout, TitleAndCategoryBecomeSingleComponents) {
  static const struct {
    const char16_t* text;
    const char16_t* title;
    // A category is a directory by itself, so an empty text, "." and "..", which cannot name a new
    // directory, fall back to a fixed name. A title is only part of a file name and keeps them.
    // "./" becomes "._" and needs no fallback.
    const char16_t* category_dir;
  } cases[] = {
      {u"Sorting", u"Sorting", u"Sorting"},
      {u"", u"", u"Unknown Category"},
      {u"a/b: c", u"a_b_ c", u"a_b_ c"},
      {u"\\/:*?\"<>|", u"_________", u"_________"},
      {u".", u".", u"Unknown Category"},
      {u"..", u"..", u"Unknown Category"},
      {u"...", u"...", u"..."},
      {u"./", u"._", u"._"},
      {u"  Mixed Case  ", u"  Mixed Case  ", u"  Mixed Case  "},
      {u"caf\u00e9", u"caf\u00e9", u"caf\u00e9"},
      {u"/", u"_", u"_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitiseTitle(c.text), c.title) << Show(c.text);
    EXPECT_EQ(CategoryDirName(c.text), c.category_dir) << Show(c.text);
  }
}

TEST(ArchiveLayout, TemporaryAndArchivePathsSitInTheEntryDirectory) {
  // The slash in the category must not add a level, so it becomes an underscore.
  const Text entry_dir = EntryDirPath(*FindLanguage(u"tsq"), u"Games/Fun");
  EXPECT_EQ(entry_dir, u"Tessaric/Games_Fun");
  const DownloadName name = SplitDownloadName(u"/codearcs/files/42.tsq");
  // The temporary path keeps the download's own name, without the spaced hyphen, so it differs
  // from the archive path even when the title is empty.
  EXPECT_EQ(TemporaryPath(entry_dir, name), u"Tessaric/Games_Fun/42.tsq");
  EXPECT_EQ(ArchivePath(entry_dir, name, u"Hi_ there"), u"Tessaric/Games_Fun/42 - Hi_ there.tsq");
  // An empty title leaves the spaced hyphen in place; the entry number is read back as what stands
  // before it.
  EXPECT_EQ(ArchivePath(u"Orvelan/Unknown Category", SplitDownloadName(u"/codearcs/42.orv"), u""),
            u"Orvelan/Unknown Category/42 - .orv");
}

// Only a semicolon starts a header, although tsq code comments with an apostrophe. The key ends at
// the first colon and space, so "Sort: fast" stays whole in the value, and just one space belongs
// to the separator: two of them leave one at the front of the value.
TEST(ArchiveLayout, HeaderRuleNeedsSemicolonSpaceAKnownKeyAndColonSpace) {
  static const struct {
    const char16_t* line;
    bool header;
    const char16_t* key;
    const char16_t* value;
    // The value is echoed as it is, but two keys get another label: ID gives "Entry: #" and Date
    // gives "Date submitted: ".
    const char16_t* echo;
  } cases[] = {
      {u"; ID: 42", true, u"ID", u"42", u"\tEntry: #42"},
      {u"; Author: Ann", true, u"Author", u"Ann", u"\tAuthor: Ann"},
      {u"; Date: 1/2/2003", true, u"Date", u"1/2/2003", u"\tDate submitted: 1/2/2003"},
      {u"; Title: Sort: fast", true, u"Title", u"Sort: fast", u"\tTitle: Sort: fast"},
      {u"; Description: ", true, u"Description", u"", u"\tDescription: "},
      {u"; Title: ", true, u"Title", u"", u"\tTitle: "},
      {u"; Title:  x ", true, u"Title", u" x ", u"\tTitle:  x "},
      {u"; title: x", false, u"", u"", u""},
      {u"; Title:x", false, u"", u"", u""},
      {u";Title: x", false, u"", u"", u""},
      {u";  Title: x", false, u"", u"", u""},
      {u"; : x", false, u"", u"", u""},
      {u"; Name: x", false, u"", u"", u""},
      {u"; Title", false, u"", u"", u""},
      {u"' Title: x", false, u"", u"", u""},
      {u"; Title : x", false, u"", u"", u""},
      {u"", false, u"", u"", u""},
      {u"; ", false, u"", u"", u""},
  };
  for (const auto& c : cases) {
    const std::optional<HeaderLine> header = ParseHeaderLine(c.line);
    ASSERT_EQ(header.has_value(), c.header) << Show(c.line);
    if (!header) continue;
    EXPECT_EQ(header->key, c.key) << Show(c.line);
    EXPECT_EQ(header->value, c.value) << Show(c.line);
    EXPECT_EQ(HeaderEcho(*header), c.echo) << Show(c.line);
  }
}

TEST(ArchiveLayout, WarningBlockIsFiveLinesWithTheLanguagesMarker) {
  const std::vector<Text> block = WarningBlock(*FindLanguage(u"tsq"));
  ASSERT_EQ(block.size(), 5u);
  EXPECT_EQ(block[0], u"");
  EXPECT_EQ(block[1], u"' " + Text(78, u'-'));
  EXPECT_EQ(block[1].size(), 80u);
  EXPECT_EQ(block[2], u"' WARNING: This code has NOT been declared as Public Domain!");
  EXPECT_EQ(block[3], block[1]);
  EXPECT_EQ(block[4], u"");
  EXPECT_EQ(WarningBlock(*FindLanguage(u"orv"))[1], u"; " + Text(78, u'-'));
}

// A raw carriage return and line feed would end the request line and let the rest pass as a
// header. The percent sign is not escaped, so an escape already in the path is not escaped twice.
TEST(RequestTarget, EscapesControlBytesSpaceAndDeleteOnly) {
  static const struct {
    const char16_t* path;
    const char16_t* target;
  } cases[] = {
      {u"/codearcs/42.orv", u"/codearcs/42.orv"},
      {u"/codearcs/a b.orv", u"/codearcs/a%20b.orv"},
      {u"/codearcs/a\r\nHost: x.orv", u"/codearcs/a%0D%0AHost:%20x.orv"},
      {u"/codearcs/\t\x1f\x7f.orv", u"/codearcs/%09%1F%7F.orv"},
      {u"/codearcs/100%.orv", u"/codearcs/100%.orv"},
      {u"/codearcs/caf\u00e9\u00ff\u0080.orv", u"/codearcs/caf\u00e9\u00ff\u0080.orv"},
      {u"/codearcs/~!?=&.orv", u"/codearcs/~!?=&.orv"},
      // A character goes out as its low 8 bits, so U+0120 is a space on the wire.
      {u"/codearcs/\u0120.orv", u"/codearcs/%20.orv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestTarget(c.path), c.target) << Show(c.path);
  }
  // The length is given because the NUL would otherwise end the literal after "/a".
  EXPECT_EQ(RequestTarget(Text(u"/a\0b", 4)), u"/a%00b");
}

}  // namespace

// The read-back on the file system's bytes finds what the one on texts finds.
TEST(ArchiveLayout, EntryNumberReadsBackTheSameFromBytesAndFromText) {
  static const struct {
    const char* name;
    // Some literals are in two pieces because a hex escape runs on through the hex digits after it
    // and would swallow the 7 or the 1.
    std::string path;  // UTF-8, or stray bytes
    // What stands before the first spaced hyphen of the last component; it need not be digits. A
    // name that begins with that hyphen gives none, even if a number and another hyphen follow.
    // The extension may be in either case here, unlike in FindLanguage.
    const char* number;  // nullptr: none
  } cases[] = {
      {"plain", "Orvelan/Cat/123 - Title.orv", "123"},
      {"upper-case extension", "Orvelan/Cat/123 - Title.TsQ", "123"},
      {"other extension", "Orvelan/Cat/123 - Title.orx", nullptr},
      {"extension with a separator after it", "Orvelan/v1.orv/123 - Title", nullptr},
      {"backslash in the name", "Orvelan/Cat/a\\7 - T.orv", "7"},
      {"backslash after the dot", "Orvelan/Cat/7 - T.orv\\x", nullptr},
      {"name begins with the hyphen", "Orvelan/Cat/ - T.orv", nullptr},
      {"name begins with the hyphen, another follows", "Orvelan/Cat/ - 5 - T.orv", nullptr},
      {"hyphen at the end of the base", "Orvelan/Cat/5 - .orv", "5"},
      {"dot only before a separator", "Orvelan/a.b/5 - T", nullptr},
      {"first spaced hyphen", "12 - a - b.tsq", "12"},
      {"two-byte character", "Orvelan/Cat/\xC3\xA9" "7 - T.orv", "\xC3\xA9" "7"},
      {"stray byte", "Orvelan/Cat/6\xFF" "1 - T.orv", "6\xFF" "1"},
      {"non-ASCII extension", "Orvelan/Cat/1 - T.\xC3\x93RV", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> bytes = ArchivedEntryNumberBytes(c.path);
    const std::optional<Text> text = ArchivedEntryNumber(FromUtf8(c.path));
    ASSERT_EQ(bytes.has_value(), c.number != nullptr) << c.name;
    ASSERT_EQ(text.has_value(), c.number != nullptr) << c.name;
    if (c.number) {
      EXPECT_EQ(*bytes, c.number) << c.name;
      // Cutting out the number and then converting it must equal converting the path and then
      // cutting, stray bytes included.
      EXPECT_EQ(*text, FromUtf8(*bytes)) << c.name;
    }
  }
}
