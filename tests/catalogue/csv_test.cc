#include "catalogue/csv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace {

// The CSV of the catalogue, as WriteCsv publishes it.
std::string Csv(const ArchiveCatalogue& catalogue, const CatalogueRecords& records) {
  TempDir dir;
  std::unique_ptr<OutputFile> out = OutputFile::Create(dir.Path("catalogue.csv"));
  if (!out) return "(not created)";
  WriteCsv(catalogue, records, *out);
  if (!out->Finish() || !out->Publish()) return "(not written)";
  return ReadFileBytes(dir.Path("catalogue.csv")).value_or("(not read)");
}

const char kHeader[] =
    "Number,Language,Category,ID,Author,Date,Title,Description,Public domain,Size,Path,sha256,"
    "fetched,status,gone_since,earlier_versions\r\n";

// A text from the site that a spreadsheet would run as a formula starts with
// an apostrophe in every column it can reach; the rest of the record is RFC
// 4180 as it stands.
TEST(CatalogueCsv, SiteTextsThatStartAFormulaGetAnApostrophe) {
  static const struct {
    const char* name;
    Text text;
    std::string field;
  } cases[] = {
      {"equals", u"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"plus", u"+1+2", "'+1+2"},
      {"minus", u"-2+3", "'-2+3"},
      {"at", u"@SUM(A1)", "'@SUM(A1)"},
      {"tab", u"\t=1", "'\t=1"},
      {"carriage return", u"\r=1", "\"'\r=1\""},
      {"formula character later on", u"a=1-2", "a=1-2"},
      {"apostrophe already", u"'=1", "'=1"},
      {"space first", u" =1", " =1"},
      {"line feed first", u"\n=1", "\"\n=1\""},
      {"empty", u"", ""},
      {"comma", u"a, b", "\"a, b\""},
  };
  for (const auto& c : cases) {
    CatalogueEntry e{u"7", u"Orvelan", c.text, {}, 12, "Orvelan/x/7 - T.orv"};
    e.head = {false, true, c.text, c.text, c.text, c.text, c.text};
    ArchiveCatalogue catalogue;
    catalogue.entries.push_back(e);
    const std::string f = c.field;
    EXPECT_EQ(Csv(catalogue, {}), std::string(kHeader) + "7,Orvelan," + f + "," + f + "," + f +
                                      "," + f + "," + f + "," + f + ",yes,12,Orvelan/x/7 - T.orv,,,"
                                      "on the site,,0\r\n")
        << c.name;
  }
}

// The digest and the fetch time are the archive's own records: written as
// they stand, whatever their first character.
TEST(CatalogueCsv, DigestAndFetchTimeAreNeverChanged) {
  ArchiveCatalogue catalogue;
  catalogue.entries.push_back({u"7", u"Orvelan", u"Games", {}, 3, "Orvelan/Games/7 - T.orv"});
  catalogue.entries[0].head.warning_block = true;
  const std::string csv =
      Csv(catalogue, {{{"Orvelan/Games/7 - T.orv", {"-abc", "+2026-12-18T03:00:00.000Z", ""}}}, {}});
  EXPECT_EQ(csv, std::string(kHeader) +
                     "7,Orvelan,Games,,,,,,no,3,Orvelan/Games/7 - T.orv,-abc,"
                     "+2026-12-18T03:00:00.000Z,on the site,,0\r\n");
}

}  // namespace
