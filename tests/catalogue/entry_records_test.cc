// What the catalogue reads from the archive's records: per file the digest,
// the fetch time and a move; per entry whether it is gone from the site and
// its earlier versions; and the CSV columns they make.
#include "catalogue/entry_records.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue/csv.h"
#include "support/temp_dir.h"

namespace {

const std::string kDigest(64, 'a');

std::string FileLine(const std::string& path, int entry, const std::string& more = "") {
  return "{\"path\":\"" + path + "\",\"entry\":" + std::to_string(entry) + ",\"sha256\":\"" +
         kDigest + "\",\"bytes\":3,\"fetched\":\"2026-12-01T00:00:00.000Z\"" + more + "}\n";
}

std::string GoneLine(int entry, const std::string& time) {
  return "{\"path\":\"Orvelan/G/" + std::to_string(entry) + " - T.orv\",\"entry\":" +
         std::to_string(entry) + ",\"gone\":\"" + time + "\",\"reason\":\"status 404\"}\n";
}

std::string ReturnedLine(int entry, const std::string& time) {
  return "{\"path\":\"Orvelan/G/" + std::to_string(entry) + " - T.orv\",\"entry\":" +
         std::to_string(entry) + ",\"returned\":\"" + time + "\"}\n";
}

// Entry 1 is gone; 2 went and came back; 3 went twice and is gone since the
// second time; 4 has two earlier versions (one recorded without the time it
// was replaced), recorded out of order; 5 moved. The log ends in a torn line
// that would bring entry 1 back.
const std::string kLog =
    GoneLine(1, "2026-12-18T09:00:00.000Z") + GoneLine(2, "2026-12-11T09:00:00.000Z") +
    ReturnedLine(2, "2026-12-18T09:00:00.000Z") + GoneLine(3, "2026-12-04T09:00:00.000Z") +
    ReturnedLine(3, "2026-12-11T09:00:00.000Z") + GoneLine(3, "2026-12-18T09:00:00.000Z") +
    FileLine(".history/20261218T090000Z/Orvelan/G/4 - T.orv", 4,
             ",\"superseded\":\"2026-12-18T09:00:01.000Z\",\"by\":\"Orvelan/G/4 - T.orv\"") +
    FileLine(".history/20261211T080000Z/Orvelan/G/4 - T.orv", 4) +
    FileLine("Orvelan/G/5 - T.orv", 5) +
    FileLine("Orvelan/G/5 - T.orv", 5,
             ",\"moved_from\":\"Orvelan/F/5 - T.orv\",\"moved\":\"2026-12-18T09:00:02.000Z\"") +
    "not json\n" + ReturnedLine(1, "2026-12-19T09:00:00.000Z").substr(0, 40);

TEST(EntryRecords, GoneEarlierVersionsAndMovesComeFromTheLatestLines) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.Path("provenance.jsonl"), kLog));
  const CatalogueRecords records = ReadCatalogueRecords(dir.path());
  static const struct {
    const char16_t* number;
    const char* gone_since;
    size_t found_gone;
    const char* earlier;  // the earlier versions' times, oldest first
  } cases[] = {
      {u"1", "2026-12-18T09:00:00.000Z", 1, ""},
      {u"2", "", 1, ""},
      {u"003", "2026-12-18T09:00:00.000Z", 2, ""},
      {u"4", "", 0, "2026-12-11T08:00:00Z 2026-12-18T09:00:01.000Z"},
      {u"5", "", 0, ""},
      {u"6", "", 0, ""},
  };
  for (const auto& c : cases) {
    const EntryHistory& history = HistoryOf(records, c.number);
    const std::string name = ToUtf8(c.number);
    EXPECT_EQ(history.gone_since, c.gone_since) << name;
    EXPECT_EQ(history.found_gone.size(), c.found_gone) << name;
    std::string earlier;
    for (const EarlierVersion& version : history.earlier) {
      earlier += (earlier.empty() ? "" : " ") + version.superseded;
    }
    EXPECT_EQ(earlier, c.earlier) << name;
  }
  ASSERT_EQ(HistoryOf(records, u"4").earlier.size(), 2u);
  EXPECT_EQ(HistoryOf(records, u"4").earlier[0].path,
            ".history/20261211T080000Z/Orvelan/G/4 - T.orv");
  EXPECT_EQ(FileRecordOf(records, "Orvelan/G/5 - T.orv").moved, "2026-12-18T09:00:02.000Z");
  EXPECT_EQ(FileRecordOf(records, "Orvelan/G/5 - T.orv").fetched, "2026-12-01T00:00:00.000Z");
  EXPECT_FALSE(records.files.contains(".history/20261211T080000Z/Orvelan/G/4 - T.orv"))
      << "an earlier version is listed as an archived file";
}

TEST(EntryRecords, CsvSaysWhetherEachEntryIsOnTheSiteAndCountsItsEarlierVersions) {
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.Path("provenance.jsonl"), kLog));
  ArchiveCatalogue catalogue;
  for (const char16_t* number : {u"1", u"2", u"4"}) {
    catalogue.entries.push_back({number, u"Orvelan", u"G", {}, 3, "Orvelan/G/" +
                                 ToUtf8(number) + " - T.orv"});
  }
  std::unique_ptr<OutputFile> out = OutputFile::Create(dir.Path("catalogue.csv"));
  ASSERT_TRUE(out);
  WriteCsv(catalogue, ReadCatalogueRecords(dir.path()), *out);
  ASSERT_TRUE(out->Finish() && out->Publish());
  const std::string csv = ReadFileBytes(dir.Path("catalogue.csv")).value_or("");
  const size_t header_end = csv.find("\r\n");
  EXPECT_TRUE(csv.substr(0, header_end).ends_with(",fetched,status,gone_since,earlier_versions"))
      << csv;
  for (const char* row : {",yes,3,Orvelan/G/1 - T.orv,,,gone,2026-12-18T09:00:00.000Z,0\r\n",
                          ",yes,3,Orvelan/G/2 - T.orv,,,on the site,,0\r\n",
                          ",yes,3,Orvelan/G/4 - T.orv,,,on the site,,2\r\n"}) {
    EXPECT_NE(csv.find(row), std::string::npos) << row << " in\n" << csv;
  }
}

}  // namespace
