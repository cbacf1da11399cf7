/*
 * Each head test writes bytes to a temporary file, reads them back with ReadFileHead and, in the
 * table tests, hands the lines to ParseEntryHead with the language chosen by extension. HeadOf
 * joins these steps, so the rows check reading and parsing together. The rows settle which lines
 * count as headers: the marker, the key, the spaces and the position must all fit, and a warning
 * block of the same language is stepped over first. The last tests call ReadFileHead directly to
 * check its bounds and its empty result on failure.
 */
#include "catalogue/entry_head.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// The round brackets matter: they ask for 78 dashes, while braces would make a two-character
// string. The blocks below are built from this value during start-up, so it has to stay defined
// above them.
const std::string kRule = std::string(78, '-');
const std::string kOrvelanBlock = "\r\n; " + kRule + "\r\n; WARNING: This code has NOT been declared as Public Domain!\r\n; " + kRule + "\r\n\r\n";
const std::string kTessaricBlock = "\r\n' " + kRule + "\r\n' WARNING: This code has NOT been declared as Public Domain!\r\n' " + kRule + "\r\n\r\n";

// The head of a file holding bytes, as the catalogue reads it.
EntryHead HeadOf(const std::string& bytes, const char16_t* extension) {
  // EXPECT macros are used in this function because the ASSERT ones return without a value, which
  // a function returning EntryHead does not allow.
  TempDir dir;
  const std::string path = dir.Path("file");
  EXPECT_TRUE(WriteFileBytes(path, bytes));
  std::optional<FileHead> file = ReadFileHead(AT_FDCWD, path);
  EXPECT_TRUE(file.has_value());
  // A failed EXPECT does not stop the function, so this return keeps an empty optional from being
  // dereferenced below. The caller then compares against a default head.
  if (!file) return {};
  // The size is that of the whole file, even when a long line means that only its beginning is
  // kept in lines.
  EXPECT_EQ(file->size, bytes.size());
  // The result of FindLanguage is dereferenced unchecked, so callers must pass an extension it
  // knows, as "orv" and "tsq" are here.
  return ParseEntryHead(file->lines, *FindLanguage(extension));
}

TEST(EntryHead, HeaderValuesOfBothLanguagesWithAndWithoutTheWarningBlock) {
  // The title holds a second ": " to show that the value starts after the first one and keeps the
  // rest. The description has its space after the colon but no value.
  const std::string orv = "; ID: 12\r\n; Author: Ann\r\n; Date: 2003-04-05\r\n; Title: Mixer: v2\r\n"
                          "; Description: \r\ncode\r\n";
  const std::string tsq = "' ID: 12\r\n' Author: Ann\r\n' Date: 2003-04-05\r\n' Title: Mixer: v2\r\n"
                          "' Description: \r\ncode\r\n";
  // The last row cuts 8 characters, "\r\ncode\r\n", so the file ends right after "; Description: "
  // with neither a line end nor a body.
  static const struct {
    const char* name;
    std::string bytes;
    const char16_t* extension;
    bool warning_block;
  } cases[] = {
      {"orv, public domain", orv, u"orv", false},
      {"orv, warning block", kOrvelanBlock + orv, u"orv", true},
      {"tsq, public domain", tsq, u"tsq", false},
      {"tsq, warning block", kTessaricBlock + tsq, u"tsq", true},
      {"LF line ends", TextToBytes(ReplaceAll(BytesToText(orv), u"\r\n", u"\n")), u"orv", false},
      {"no line end after the last header", orv.substr(0, orv.size() - 8), u"orv", false},
  };
  for (const auto& c : cases) {
    const EntryHead head = HeadOf(c.bytes, c.extension);
    EXPECT_EQ(head.warning_block, c.warning_block) << c.name;
    EXPECT_TRUE(head.has_header) << c.name;
    EXPECT_EQ(head.id, u"12") << c.name;
    EXPECT_EQ(head.author, u"Ann") << c.name;
    EXPECT_EQ(head.date, u"2003-04-05") << c.name;
    EXPECT_EQ(head.title, u"Mixer: v2") << c.name;
    EXPECT_EQ(head.description, u"") << c.name;
  }
}

TEST(EntryHead, OnlyTheFiveBodyLinesAfterTheBlockWithTheLanguagesMarkerCount) {
  static const struct {
    const char* name;
    std::string bytes;
    const char16_t* extension;
    bool has_header;
    const char16_t* title;
  } cases[] = {
      {"title on body line 5", "a\r\nb\r\nc\r\nd\r\n; Title: T\r\n", u"orv", true, u"T"},
      {"title on body line 6", "a\r\nb\r\nc\r\nd\r\ne\r\n; Title: T\r\n", u"orv", false, u""},
      {"after the block, body line 5 is file line 10",
       kOrvelanBlock + "a\r\nb\r\nc\r\nd\r\n; Title: T\r\n", u"orv", true, u"T"},
      {"after the block, body line 6", kOrvelanBlock + "a\r\nb\r\nc\r\nd\r\ne\r\n; Title: T\r\n",
       u"orv", false, u""},
      {"a later title overrides", "; Title: A\r\n; Title: B\r\n", u"orv", true, u"B"},
      {"';' line in a tsq file is no header", "; Title: T\r\n", u"tsq", false, u""},
      {"quote line in an orv file is no header", "' Title: T\r\n", u"orv", false, u""},
      {"the other language's block is body", kTessaricBlock + "; Title: T\r\n", u"orv", false, u""},
      {"lower-case key", "; title: T\r\n", u"orv", false, u""},
      {"no space after the marker", ";Title: T\r\n", u"orv", false, u""},
      {"no space after the colon", "; Title:T\r\n", u"orv", false, u""},
      {"empty file", "", u"orv", false, u""},
      {"a title of markup, kept as it is", "' Title: <b>&amp;\"x\"</b>\r\n", u"tsq", true,
       u"<b>&amp;\"x\"</b>"},
      {"Latin-1 bytes become their characters", "; Title: Caf\xe9\r\n", u"orv", true, u"Caf\u00e9"},
  };
  for (const auto& c : cases) {
    const EntryHead head = HeadOf(c.bytes, c.extension);
    EXPECT_EQ(head.has_header, c.has_header) << c.name;
    // The title is compared in the refused rows too, so a line that is no header must also leave
    // no value behind.
    EXPECT_EQ(head.title, c.title) << c.name;
  }
}

TEST(EntryHead, ReadingStopsAtTheHeadAndCutsLongLines) {
  // A title of 10,000 characters is kept whole, and so is a header line of the
  // longest a header line can be; a longer line is no header line, as in the
  // mirror, and a file without line ends is not read to its end.
  const std::string long_title(10000, 'x');
  const std::string huge_line(3 * kMaxHeadBytes, 'y');
  // "; Title: " is 9 characters, so the whole line is exactly kHeaderLineLimit long without its
  // line end. One more 'z' puts it over.
  const std::string longest_title(kHeaderLineLimit - 9, 'z');
  static const struct {
    const char* name;
    std::string bytes;
    size_t title_size;
  } cases[] = {
      {"10,000 characters", "; Title: " + long_title + "\r\n; ID: 1\r\n", 10000},
      {"a line at the bound", "; Title: " + longest_title + "\r\n; ID: 1\r\n",
       kHeaderLineLimit - 9},
      {"a line one over the bound", "; Title: " + longest_title + "z\r\n; ID: 1\r\n", 0},
      {"a line beyond the cut", "; Title: " + huge_line + "\r\n; ID: 1\r\n", 0},
  };
  for (const auto& c : cases) {
    const EntryHead head = HeadOf(c.bytes, u"orv");
    EXPECT_EQ(head.title.size(), c.title_size) << c.name;
  }
  TempDir dir;
  // The title line lies behind more bytes than are read, so it must not appear among the lines.
  ASSERT_TRUE(WriteFileBytes(dir.Path("f"), huge_line + "\n; Title: T\n"));
  std::optional<FileHead> file = ReadFileHead(AT_FDCWD, dir.Path("f"));
  ASSERT_TRUE(file.has_value());
  // This has to hold before lines[0] is used below, and ASSERT leaves the test if it does not.
  ASSERT_EQ(file->lines.size(), 1u);
  EXPECT_EQ(file->lines[0].size(), kMaxHeadLineBytes);
}

// The three paths fail at different points: nothing to open, something that is no regular file,
// and a file that opens but cannot be read at its start, where no memory is mapped.
TEST(EntryHead, AFileThatCannotBeReadGivesNone) {
  TempDir dir;
  EXPECT_FALSE(ReadFileHead(AT_FDCWD, dir.Path("missing")).has_value());
  EXPECT_FALSE(ReadFileHead(AT_FDCWD, dir.path()).has_value());  // a directory
  // A regular file whose read fails.
  EXPECT_FALSE(ReadFileHead(AT_FDCWD, "/proc/self/mem").has_value());
}

}  // namespace
