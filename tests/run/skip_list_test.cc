/*
 * Tests the skip list, a process-wide multiset of entry numbers kept as text, and the functions
 * that fill it from archived files. BuildSkipList resets the list to the built-in numbers, so
 * tests of the list call it first; AppendSkip, NoteArchivedFile and ScanArchiveDir then add
 * elements, and TakeSkip removes one equal element and tells whether there was one. Since a
 * look-up consumes what it finds, the tests prove exact contents by taking the expected elements
 * and comparing SkipListSize with the count that must remain.
 */
#include "run/skip_list.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// Takes every element in expected from skipList and checks that nothing else
// was added to the built-in list.
void ExpectAddedExactly(const std::vector<Text>& expected, const std::string& name) {
  // BuildSkipList must have run before the additions under test, or leftovers spoil this count. It
  // is read before the loop shrinks the list. A text listed twice in expected needs two copies,
  // since each TakeSkip uses one up.
  EXPECT_EQ(SkipListSize(), builtInSkipIds.size() + expected.size()) << name;
  for (const Text& number : expected) {
    EXPECT_TRUE(TakeSkip(number)) << name << ": " << ToUtf8(number);
  }
  EXPECT_EQ(SkipListSize(), builtInSkipIds.size()) << name;
}

TEST(BuiltInSkipIds, HoldTheSitesMissingEntriesInPlainDecimalAndTableOrder) {
  static const int kMissing[] = {
      4, 5, 36, 40, 57, 69, 70, 71, 72, 73, 74, 75, 76, 77,
      78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91,
      122, 154, 186, 210, 234, 240, 256, 269, 270, 271, 272, 296, 297, 303,
      304, 305, 306, 308, 309, 310, 311, 334, 344, 398, 405, 408, 409, 424,
      425, 440, 484, 486, 496, 516, 522, 523, 524, 535, 536, 543, 572, 609,
      623, 636, 637, 657, 666, 679, 722, 723, 736, 737, 738, 739, 740, 741,
      742, 759, 760, 761, 762, 763, 767, 768, 770, 771, 772, 774, 775, 777,
      780, 800, 834, 842, 885, 886, 887, 899, 900, 925, 941, 945, 953, 957,
      964, 965, 978, 982, 984, 986, 1005, 1007, 1012, 1018, 1019, 1020, 1021, 1032,
      1037, 1038, 1041, 1042, 1043, 1044, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052,
      1054, 1055, 1056, 1058, 1066, 1074, 1075, 1076, 1077, 1155, 1209, 1210, 1211, 1212,
      1213, 1218, 1226, 1280, 1291, 1301, 1312, 1313, 1317, 1391, 1409, 1418, 1459, 1490,
      1506, 1526, 1543, 1549, 1559, 1613, 1614, 1615, 1616, 1617, 1618, 1619, 1620, 1622,
      1698, 1743, 1756, 1797, 1984, 2021, 2049, 2062, 2085, 2149, 2158, 2159, 2160, 2229,
      2256, 2317, 2319, 2326, 2424, 2438, 2445, 2694, 2726, 2729, 2793, 2827, 2898, 2899,
      2902, 2905, 3028, 3084, 3098, 3135, 3139, 3174,
  };
  // Both arrays are indexed by the same i below, so a length mismatch must end the test here; an
  // EXPECT would go on and could read past the shorter one.
  ASSERT_EQ(builtInSkipIds.size(), std::size(kMissing));
  for (size_t i = 0; i < std::size(kMissing); ++i) {
    EXPECT_EQ(Text(builtInSkipIds[i]), DecimalText(kMissing[i])) << "element " << i;
  }
}

TEST(SkipList, StartsWithEveryBuiltInNumberOnce) {
  BuildSkipList();
  EXPECT_EQ(SkipListSize(), 218u);
  for (std::u16string_view id : builtInSkipIds) EXPECT_TRUE(TakeSkip(Text(id))) << ToUtf8(Text(id));
  EXPECT_EQ(SkipListSize(), 0u);
  EXPECT_FALSE(TakeSkip(u"4"));
  BuildSkipList();  // starts over, not on top of what was there
  EXPECT_EQ(SkipListSize(), 218u);
}

TEST(SkipList, TakesOneEqualElementPerLookUpByExactText) {
  BuildSkipList();
  AppendSkip(u"4");  // a built-in number also archived
  AppendSkip(u"04");
  AppendSkip(u"9999");
  EXPECT_EQ(SkipListSize(), 221u);

  EXPECT_TRUE(TakeSkip(u"4"));
  EXPECT_EQ(SkipListSize(), 220u);
  EXPECT_TRUE(TakeSkip(u"4"));
  EXPECT_FALSE(TakeSkip(u"4"));
  EXPECT_FALSE(TakeSkip(u"6"));
  EXPECT_FALSE(TakeSkip(u"4 "));
  EXPECT_TRUE(TakeSkip(u"04"));
  EXPECT_FALSE(TakeSkip(u"04"));
  EXPECT_TRUE(TakeSkip(u"5"));  // the others are untouched
  // 221 less the four successful takes: "4" twice, "04" and "5". The failed look-ups removed
  // nothing, and "9999" is still in.
  EXPECT_EQ(SkipListSize(), 217u);
}

// Canonical numbers and every other text are counted apart, each by its exact
// text, also when elements arrive after a look-up.
TEST(SkipList, CountsNumbersAndOtherTextsByExactText) {
  // None of these texts is built in, so copies is the whole number of successful takes. The values
  // around 4294967295, the largest unsigned 32-bit number, and the signs, spaces and leading zeros
  // would collide if texts were compared by a parsed or cut-off value.
  static const struct {
    const char16_t* text;
    int copies;
  } cases[] = {
      {u"7", 2},          {u"007", 1},        {u"+7", 1},         {u"7 ", 1},
      {u"0", 1},          {u"00", 1},         {u"-0", 1},         {u"4294967295", 2},
      {u"4294967296", 1}, {u"04294967295", 1}, {u"99999999999", 1}, {u"", 1},
  };
  BuildSkipList();
  for (const auto& c : cases) {
    for (int k = 0; k < c.copies; ++k) AppendSkip(c.text);
  }
  EXPECT_TRUE(TakeSkip(u"7"));  // a look-up, then more of the same arrive
  // Replaces the copy just taken, so the count of two for "7" in the table holds again.
  AppendSkip(u"7");
  AppendSkip(u"4");
  for (const auto& c : cases) {
    const std::string name = ToUtf8(c.text);
    for (int k = 0; k < c.copies; ++k) EXPECT_TRUE(TakeSkip(c.text)) << name << " copy " << k;
    // One take beyond the copies must fail. For "0" this also shows that 4294967296, still in the
    // list at that point, did not wrap round to 0.
    EXPECT_FALSE(TakeSkip(c.text)) << name;
  }
  EXPECT_FALSE(TakeSkip(u"8"));
  EXPECT_FALSE(TakeSkip(u"3294967296"));  // 4294967296 wrapped to 32 bits
  EXPECT_TRUE(TakeSkip(u"4"));
  EXPECT_TRUE(TakeSkip(u"4"));
  EXPECT_FALSE(TakeSkip(u"4"));
  // The 14 copies are gone and so are both "4"s, of which one was built in: 218 - 1 = 217.
  EXPECT_EQ(SkipListSize(), 217u);
}

// Archived entry numbers cost a few bytes each, not a node of a hash table.
TEST(SkipList, ArchivedNumbersAreKeptCompactly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator hides the list's own memory";
#endif
  // The same count of archived files, as distinct numbers, as numbers each
  // archived twice (one file in each language), and as one number many times.
  constexpr int kCount = 200'000;
  static const struct {
    const char* name;
    int copies;  // of each number
  } cases[] = {{"distinct", 1}, {"each twice", 2}, {"one number", kCount}};
  for (const auto& c : cases) {
    BuildSkipList();
    // The numbers below thus arrive after a look-up, and this take is the one missing from the 218
    // in the final count.
    TakeSkip(u"4");
    const size_t before = mallinfo2().uordblks;
    // The division makes the repeats: with copies 2, i = 0 and 1 both give 100000 and the last
    // pair gives 199999; with copies equal to kCount every i gives 100000. All are above the
    // largest built-in number, 3174.
    for (int i = 0; i < kCount; ++i) AppendSkip(DecimalText(i / c.copies + 100'000));
    EXPECT_TRUE(TakeSkip(u"100000")) << c.name;
    const size_t after = mallinfo2().uordblks;
    // Taking away the smaller of the two keeps the unsigned difference at 0 when memory use fell.
    // The limit is 8 bytes for each added number, 1,600,000 in all.
    EXPECT_LT(after - std::min(after, before), size_t{8} * kCount) << c.name << ": bytes in use";
    EXPECT_EQ(SkipListSize(), 217u + kCount - 1) << c.name;
  }
  BuildSkipList();
}

// A number archived more often than a small count can hold is taken as many
// times as it was added, and no more.
TEST(SkipList, ANumberAddedHundredsOfTimesIsTakenAsOften) {
  BuildSkipList();
  // 300 is more than the 255 an 8-bit count can hold, and the second 300 must add to the 299 left.
  for (int k = 0; k < 300; ++k) AppendSkip(u"7");
  EXPECT_TRUE(TakeSkip(u"7"));
  for (int k = 0; k < 300; ++k) AppendSkip(u"7");  // more arrive after a look-up
  for (int k = 0; k < 599; ++k) EXPECT_TRUE(TakeSkip(u"7")) << "copy " << k;
  EXPECT_FALSE(TakeSkip(u"7"));
  EXPECT_EQ(SkipListSize(), 218u);
}

TEST(NoteArchivedFile, AddsTheTextBeforeTheFirstSpacedHyphenOfASourceFile) {
  static const struct {
    const char* name;
    Text path;
    std::vector<Text> added;
  } cases[] = {
      {"plain name", u"Orvelan/Cat/123 - Some title.orv", {u"123"}},
      {"upper-case extension", u"Orvelan/Cat/123 - Title.ORV", {u"123"}},
      {"mixed-case other extension", u"Tessaric/Cat/123 - Title.TsQ", {u"123"}},
      {"extension after the source one", u"Orvelan/Cat/123 - Title.orv.bak", {}},
      {"other extension", u"Orvelan/Cat/123 - Title.txt", {}},
      {"no extension", u"Orvelan/Cat/123 - Title", {}},
      {"dot only in a directory", u"Orvelan/v1.orv/123 - Title", {}},
      {"dot only in a directory, backslash", u"Orvelan\\v1.orv\\123 - Title", {}},
      {"leading zero kept", u"Orvelan/Cat/0123 - Title.orv", {u"0123"}},
      {"hyphen without spaces", u"Orvelan/Cat/123-Title.orv", {}},
      {"first spaced hyphen decides", u"Tessaric/Cat/12 - Part 1 - Part 2.tsq", {u"12"}},
      {"name begins with the hyphen", u"Orvelan/Cat/ - Title.orv", {}},
      {"hyphen only in the directory", u"Orvelan/7 - Cat/Title.orv", {}},
      {"dots in the title", u"Orvelan/Cat/6 - v1.2 notes.orv", {u"6"}},
      {"empty title", u"Orvelan/Cat/9 - .orv", {u"9"}},
      {"extension only", u"Orvelan/Cat/.orv", {}},
      {"backslash separators", u"Orvelan\\Cat\\88 - Title.tsq", {u"88"}},
      {"no directory part", u"31 - Title.orv", {u"31"}},
      {"words instead of a number", u"Orvelan/Cat/ab c - Title.orv", {u"ab c"}},
      {"non-ASCII number text", u"Orvelan/Cat/5\u00FF1 - Title.orv", {u"5\u00FF1"}},
  };
  for (const auto& c : cases) {
    BuildSkipList();
    NoteArchivedFile(c.path);
    ExpectAddedExactly(c.added, c.name);
  }
}

class ScanArchiveDirTest : public testing::Test {
 protected:
  void File(const std::string& relative) {
    ASSERT_TRUE(WriteFileBytes(dir_.Path(relative), "x")) << relative;
  }
  void Dir(const std::string& relative) {
    ASSERT_EQ(::mkdir(dir_.Path(relative).c_str(), 0755), 0) << relative;
  }
  Text Path(const std::string& relative) { return FromUtf8(dir_.Path(relative)); }

  TempDir dir_;
};

TEST_F(ScanArchiveDirTest, NotesSourceFilesAtEveryDepthAndNothingElse) {
  File("Orvelan/Cat A/123 - Some title.orv");
  File("Orvelan/200 - Directly in the language directory.orv");
  File("Orvelan/A/B/C/D/E/301 - Deep.orv");
  File("Orvelan/Cat A/302 - Other language.tsq");
  File("Orvelan/Cat A/303 - Title.ORV");
  File("Orvelan/Cat A/0123 - Leading zero.orv");
  File("Orvelan/Cat A/124-No spaces.orv");
  File("Orvelan/Cat A/125 - Title.txt");
  File("Orvelan/Cat A/ - No number.orv");
  File("Orvelan/Cat A/12 - Part 1 - Part 2.orv");
  // The directory looks like an archived file, yet only the file inside counts: 401 is expected,
  // 400 is not.
  File("Orvelan/Cat A/400 - Named like a file.orv/401 - Inside.tsq");
  // mkdir makes one level only, so the files above must have brought Orvelan/Cat A into being
  // first.
  Dir("Orvelan/Cat A/402 - Empty directory.orv");
  File("Orvelan/Cat A/4 - Built-in number.orv");
  File("Tessaric/Other/4 - Built-in again.tsq");
  File("Tessaric/Other/500 - In both trees.tsq");
  File("Orvelan/Cat B/500 - In both trees.orv");
  // Names that are not UTF-8: each stray byte reads as the character of its code.
  File("Orvelan/Caf\xE9/600 - Caf\xE9.orv");
  // The literal is split because \xFF1 would be read as one hexadecimal escape.
  File("Orvelan/Cat B/6\xFF" "1 - Stray byte in the number.orv");
  File("Orvelan/Cat B/\xC3\xA9" "7 - Two-byte character.orv");
  // Numbers beside texts that only look like them.
  File("Orvelan/Cat C/0 - Zero.orv");
  File("Orvelan/Cat C/007 - Leading zeros.orv");
  File("Orvelan/Cat C/+7 - Sign.orv");
  File("Orvelan/Cat C/4294967295 - Largest.orv");
  File("Orvelan/Cat C/4294967296 - Too large.orv");
  // On Linux the backslash is part of the file name, but it is still taken as a separator, so the
  // number is 7.
  File("Orvelan/Cat C/a\\7 - Backslash in the name.orv");

  BuildSkipList();
  ScanArchiveDir(Path("Orvelan"));
  ScanArchiveDir(Path("Tessaric"));
  ExpectAddedExactly({u"123", u"200", u"301", u"302", u"303", u"0123", u"12", u"401", u"4",
                      u"4", u"500", u"500", u"600", u"6\u00FF" u"1", u"\u00E9" u"7", u"0",
                      u"007", u"+7", u"4294967295", u"4294967296", u"7"},
                     "two language trees");
  // Three "4"s were in the list: one built in and one from each tree. The check above took two.
  EXPECT_TRUE(TakeSkip(u"4"));  // the built-in one is still there
  EXPECT_FALSE(TakeSkip(u"4"));
}

TEST_F(ScanArchiveDirTest, TakesPathsWithOrWithoutTrailingSeparatorAndRelativeOnes) {
  File("Orvelan/Cat/10 - Title.orv");
  static const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"trailing slash", "Orvelan/"},
      {"without separator", "Orvelan"},
  };
  for (const auto& c : cases) {
    BuildSkipList();
    ScanArchiveDir(Path(c.path));
    ExpectAddedExactly({u"10"}, c.name);
  }

  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  BuildSkipList();
  ScanArchiveDir(u"Orvelan");
  ScanArchiveDir(u"Tessaric");
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked.
  ASSERT_EQ(::chdir(previous), 0);
  ExpectAddedExactly({u"10"}, "relative language directory");
}

TEST_F(ScanArchiveDirTest, MissingOrNonDirectoryPathsAddNothing) {
  File("Orvelan/11 - Title.orv");
  BuildSkipList();
  ScanArchiveDir(Path("Tessaric"));
  // As a file name this would give 11, but a path to scan must be a directory, so nothing is
  // added.
  ScanArchiveDir(Path("Orvelan/11 - Title.orv"));
  ExpectAddedExactly({}, "missing directory and a file");
}

// Links are followed to what they name; a link back up the branch is not
// walked again, so the walk ends.
TEST_F(ScanArchiveDirTest, FollowsLinksButNotLoops) {
  File("Orvelan/Cat/20 - Title.orv");
  File("Elsewhere/21 - Linked file.orv");
  File("Elsewhere/Sub/22 - In a linked directory.orv");
  ASSERT_EQ(::symlink(dir_.Path("Elsewhere/21 - Linked file.orv").c_str(),
                      dir_.Path("Orvelan/Cat/21 - Linked file.orv").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.Path("Elsewhere/Sub").c_str(), dir_.Path("Orvelan/Linked").c_str()), 0);
  // A relative target counts from the link's own directory: Up names Orvelan, and Here names
  // Orvelan/Cat itself.
  ASSERT_EQ(::symlink("..", dir_.Path("Orvelan/Cat/Up").c_str()), 0);
  ASSERT_EQ(::symlink(".", dir_.Path("Orvelan/Cat/Here").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir_.Path("Orvelan/Cat/23 - Dangling.orv").c_str()), 0);

  BuildSkipList();
  ScanArchiveDir(Path("Orvelan"));
  // The exact count matters: walking Up or Here again would add a second 20, and the dangling 23
  // must not appear.
  ExpectAddedExactly({u"20", u"21", u"22"}, "links");
}

}  // namespace
