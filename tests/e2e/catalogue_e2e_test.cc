// Runs of archive-catalogue on archive trees written by the test.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

const std::string kRule = std::string(78, '-');

// Copies the catalogue into dir; returns its path.
std::string CopyCatalogue(const TempDir& dir) {
  const std::string exe = dir.Path("archive-catalogue");
  std::filesystem::copy_file(ARCHIVE_CATALOGUE_EXE, exe);
  return exe;
}

TEST(CatalogueEndToEnd, WritesPageAndCsvBesideTheExecutableReplacingEarlierOnes) {
  TempDir dir;
  const std::string mixer = "\r\n; " + kRule +
                            "\r\n; WARNING: This code has NOT been declared as Public Domain!\r\n; " +
                            kRule + "\r\n\r\n; ID: 12\r\n; Author: Ann\r\n; Date: 2003\r\n"
                            "; Title: Mixer, \"v2\"\r\n; Description: <b>loud</b>\r\ncode\r\n";
  const std::string untitled = "' Author: Jos\xe9\r\n";
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/Sound/12 - Mixer, _v2_.orv"), mixer));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Tessaric/Caf\xc3\xa9/3 - .tsq"), untitled));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Tessaric/Caf\xc3\xa9/4 - Empty.tsq"), "\r\n"));
  ASSERT_TRUE(WriteFileBytes(dir.Path("index.html"), "earlier"));
  ASSERT_TRUE(WriteFileBytes(dir.Path("catalogue.csv"), "earlier"));
  // The records name 12, and 3 only in a torn last line; neither they nor a
  // quarantined copy are archived files.
  const std::string digest(64, 'a');
  ASSERT_TRUE(WriteFileBytes(dir.Path("manifest-sha256.txt"),
                             digest + "  Orvelan/Sound/12 - Mixer, _v2_.orv\n" + digest +
                                 "  Tessaric/Caf\xc3\xa9/3 - .tsq"));
  ASSERT_TRUE(WriteFileBytes(
      dir.Path("provenance.jsonl"),
      "{\"path\":\"Orvelan/Sound/12 - Mixer, _v2_.orv\",\"entry\":12,\"fetched\":"
      "\"2026-12-17T21:59:38.123Z\",\"etag\":\"\\\"q\\\"\"}\n"
      "{\"path\":\"Tessaric/Caf\xc3\xa9/3 - .tsq\",\"fetched\":\"2026-12-17T22:00:00.000Z\"}"));
  ASSERT_TRUE(WriteFileBytes(dir.Path(".quarantine/Orvelan/Sound/13 - Old.orv"), "; ID: 13\r\n"));
  const std::string exe = CopyCatalogue(dir);

  const RunResult run = RunCommand({exe}, "/");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = SplitConsoleLines(run.out);
  const std::vector<std::string> expected_lines = {
      "Cataloguing the archive in " + dir.path(),
      "Read 3 archived files",
      "Entries: 3 (Orvelan 1, Tessaric 2), 1 without a header line",
      "Unreadable files skipped: 0",
      "Page: " + dir.Path("index.html"),
      "CSV:  " + dir.Path("catalogue.csv"),
  };
  EXPECT_EQ(lines, expected_lines) << run.out;

  EXPECT_EQ(ReadFileBytes(dir.Path("catalogue.csv")).value_or(""),
            "Number,Language,Category,ID,Author,Date,Title,Description,Public domain,Size,Path,"
            "sha256,fetched\r\n"
            "3,Tessaric,Caf\xc3\xa9,,Jos\xc3\xa9,,,,yes," + std::to_string(untitled.size()) +
                ",Tessaric/Caf\xc3\xa9/3 - .tsq,,\r\n"
                "4,Tessaric,Caf\xc3\xa9,,,,,,yes,2,Tessaric/Caf\xc3\xa9/4 - Empty.tsq,,\r\n"
                "12,Orvelan,Sound,12,Ann,2003,\"Mixer, \"\"v2\"\"\",<b>loud</b>,no," +
                std::to_string(mixer.size()) + ",\"Orvelan/Sound/12 - Mixer, _v2_.orv\"," +
                digest + ",2026-12-17T21:59:38.123Z\r\n");
  const std::string page = ReadFileBytes(dir.Path("index.html")).value_or("");
  EXPECT_NE(page.find("&lt;b&gt;loud&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<b>loud"), std::string::npos);
  EXPECT_NE(page.find("href=\"Orvelan/Sound/12%20-%20Mixer%2C%20_v2_.orv\""), std::string::npos);
  const std::vector<std::string> tree = {".quarantine/", ".quarantine/Orvelan/",
                                         ".quarantine/Orvelan/Sound/",
                                         ".quarantine/Orvelan/Sound/13 - Old.orv",
                                         "Orvelan/", "Orvelan/Sound/",
                                         "Orvelan/Sound/12 - Mixer, _v2_.orv", "Tessaric/",
                                         "Tessaric/Caf\xc3\xa9/", "Tessaric/Caf\xc3\xa9/3 - .tsq",
                                         "Tessaric/Caf\xc3\xa9/4 - Empty.tsq", "archive-catalogue",
                                         "catalogue.csv", "index.html",
                                         "manifest-sha256.txt", "provenance.jsonl"};
  EXPECT_EQ(ListTree(dir.path()), tree);
}

TEST(CatalogueEndToEnd, FailuresExitOneAndLeaveTheDirectoryAsItWas) {
  static const struct {
    const char* name;
    std::vector<std::string> files;  // each written with a header line
    const char* message;
  } cases[] = {
      {"no language directory", {"Math/1 - T.orv", "Orvelan.orv"}, "holds no archive"},
      {"page cannot be written", {"Orvelan/1 - T.orv", "index.html/keep"}, "cannot write"},
      {"CSV cannot be written", {"Orvelan/1 - T.orv", "catalogue.csv/keep"}, "cannot write"},
      {"CSV cannot be written over an earlier page",
       {"Orvelan/1 - T.orv", "index.html", "catalogue.csv/keep"},
       "cannot write"},
      {"DIR does not exist", {}, "holds no archive"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string root = c.files.empty() ? dir.Path("missing") : dir.path();
    for (const std::string& file : c.files) ASSERT_TRUE(WriteFileBytes(dir.Path(file), "; ID: 1\n"));
    const std::vector<std::string> tree = ListTree(dir.path());
    const std::map<std::string, std::string> files = ReadTree(dir.path());
    const RunResult run = RunCommand({ARCHIVE_CATALOGUE_EXE, root});
    EXPECT_EQ(run.exit_status, 1) << c.name;
    EXPECT_TRUE(run.err.starts_with("archive-catalogue: ")) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name;
    EXPECT_EQ(ListTree(dir.path()), tree) << c.name;
    EXPECT_EQ(ReadTree(dir.path()), files) << c.name;
  }
}

}  // namespace
