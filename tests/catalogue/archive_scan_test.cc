/*
 * Builds small archive trees in a TempDir and checks which files ScanArchive lists, what each
 * entry carries and what the scan counts. The first test also runs ScanArchiveDir over the same
 * tree, so that catalogue and skip list agree on what is archived. The skip list and the working
 * directory belong to the whole process, so that test measures against a starting size and puts
 * both back in order at the end.
 */
#include "catalogue/archive_scan.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/skip_list.h"
#include "support/temp_dir.h"

namespace {

const std::string kHeader = "; ID: 1\r\n";

// A header line in the comment marker of the path's extension.
std::string HeaderFor(const std::string& path) {
  return path.ends_with(".tsq") ? "' ID: 1\r\n" : kHeader;
}

std::vector<std::string> ListedPaths(const ArchiveCatalogue& catalogue) {
  std::vector<std::string> paths;
  for (const CatalogueEntry& e : catalogue.entries) paths.push_back(e.path);
  return paths;
}

// A listed name has a number part, " - " and a title before the extension, whose case does not
// matter; depth below the language directory is free, and a .tsq under Orvelan counts too.
TEST(ArchiveScan, ListsExactlyTheFilesARunCountsAsArchived) {
  // Each file: whether a run counts it as archived (and so the catalogue lists it).
  static const struct {
    const char* path;
    bool archived;
  } cases[] = {
      {"Orvelan/Math/123 - Some title.orv", true},
      {"Orvelan/Math/124 - Title.ORV", true},
      {"Orvelan/Math/125 - Title.orv.bak", false},
      {"Orvelan/Math/126 - Title.txt", false},
      {"Orvelan/Math/0127 - Title.orv", true},
      {"Orvelan/Math/128-Title.orv", false},
      {"Orvelan/Math/129.orv", false},  // a download left unfinished
      {"Orvelan/Math/ - 130.orv", false},
      {"Tessaric/12 - Part 1 - Part 2.tsq", true},  // directly in the language directory
      {"Tessaric/A/B/C/131 - Deep.tsq", true},
      {"Orvelan/Games/132 - Other language.tsq", true},
      {"Tessaric/Games/132 - Same number.tsq", true},
      {"Other/Math/133 - Not a language directory.orv", false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileBytes(dir.Path(c.path), HeaderFor(c.path))) << c.path;
  }
  // A directory named like an archived file: if just one of the two scans took it, the sizes
  // compared below would differ.
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/134 - dir.orv/x"), "not a source file"));

  const ArchiveCatalogue catalogue = ScanArchive(dir.path(), [](size_t) {});
  const std::vector<std::string> listed = ListedPaths(catalogue);
  for (const auto& c : cases) {
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c.path), c.archived ? 1 : 0) << c.path;
  }

  // The numbers are those the mirror's own scan notes, duplicates included.
  BuildSkipList();
  // Taken before the scans, so that only the numbers they add are compared.
  const size_t built_in = SkipListSize();
  // ScanArchiveDir is given bare directory names, which resolve against the working directory.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ScanArchiveDir(u"Orvelan");
  ScanArchiveDir(u"Tessaric");
  // Both files numbered 132 count, so the seven archived cases add seven, not six.
  EXPECT_EQ(SkipListSize() - built_in, catalogue.entries.size());
  for (const CatalogueEntry& e : catalogue.entries) {
    // Each call uses up one occurrence, so 132 must succeed twice.
    EXPECT_TRUE(TakeSkip(e.number)) << e.path;
  }
  EXPECT_EQ(SkipListSize(), built_in);
  EXPECT_EQ(::chdir("/"), 0);
}

TEST(ArchiveScan, EntriesCarryLanguageCategoryAndSizeInNumberOrder) {
  TempDir dir;
  const std::string bytes = "; Title: T\r\nbody\r\n";
  ASSERT_TRUE(WriteFileBytes(dir.Path("Tessaric/Sound_Vid\xc3\xa9o/20 - T.tsq"), "' Title: T\r\n"));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/A/B/3 - T.orv"), bytes));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/100 - T.orv"), bytes));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/x1 - T.orv"), bytes));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/Math/5 - Empty.orv"), "\r\n"));
  // Opening this link works but reading from offset 0 fails, even for root, whom file permissions
  // would not stop.
  ASSERT_EQ(::symlink("/proc/self/mem", dir.Path("Orvelan/Math/6 - Unreadable.orv").c_str()), 0);

  size_t last_progress = 0;
  // The root's trailing slash must not change the relative paths expected below.
  const ArchiveCatalogue catalogue =
      ScanArchive(dir.path() + "/", [&](size_t files) { last_progress = files; });
  EXPECT_EQ(catalogue.language_dirs, 2u);
  // Six files count as read, the unreadable one included, but only five become entries.
  EXPECT_EQ(catalogue.files_read, 6u);
  EXPECT_EQ(last_progress, 6u);
  EXPECT_EQ(catalogue.unreadable, 1u);
  EXPECT_EQ(catalogue.without_header, 1u);
  // Order is numeric, not textual: 20 comes before 100, and x1, which is no plain number, comes
  // last.
  const std::vector<std::string> expected = {
      "Orvelan/A/B/3 - T.orv", "Orvelan/Math/5 - Empty.orv",
      "Tessaric/Sound_Vid\xc3\xa9o/20 - T.tsq", "Orvelan/100 - T.orv", "Orvelan/x1 - T.orv"};
  ASSERT_EQ(ListedPaths(catalogue), expected);
  const CatalogueEntry& first = catalogue.entries[0];
  EXPECT_EQ(first.language, u"Orvelan");
  EXPECT_EQ(first.category, u"A/B");
  EXPECT_EQ(first.size, bytes.size());
  EXPECT_EQ(first.head.title, u"T");
  // A file without a header line is an entry all the same, its header values empty.
  const CatalogueEntry& empty = catalogue.entries[1];
  EXPECT_EQ(empty.number, u"5");
  EXPECT_EQ(empty.language, u"Orvelan");
  EXPECT_EQ(empty.category, u"Math");
  EXPECT_EQ(empty.size, 2u);
  EXPECT_FALSE(empty.head.has_header);
  for (const Text* value : {&empty.head.id, &empty.head.author, &empty.head.date,
                            &empty.head.title, &empty.head.description}) {
    EXPECT_EQ(*value, u"");
  }
  EXPECT_EQ(catalogue.entries[2].language, u"Tessaric");
  // The path keeps its UTF-8 bytes, while the category is decoded: c3 a9 becomes U+00E9.
  EXPECT_EQ(catalogue.entries[2].category, u"Sound_Vid\u00e9o");
  // A file directly in the language directory has no category.
  EXPECT_EQ(catalogue.entries[3].category, u"");
}

TEST(ArchiveScan, ARootWithoutLanguageDirectoriesHasNone) {
  TempDir dir;
  // Math is no language directory, and Orvelan.orv is a file, so neither counts.
  ASSERT_TRUE(WriteFileBytes(dir.Path("Math/1 - T.orv"), kHeader));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan.orv"), kHeader));
  const ArchiveCatalogue catalogue = ScanArchive(dir.path(), [](size_t) {});
  EXPECT_EQ(catalogue.language_dirs, 0u);
  EXPECT_TRUE(catalogue.entries.empty());
}

}  // namespace
