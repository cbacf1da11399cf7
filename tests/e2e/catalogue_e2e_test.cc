// Runs of archive-catalogue on archive trees written by the test.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

// Runs the catalogue program over archive trees written into temporary directories, then checks
// its exit status, its console lines and the files it leaves behind. The tests share no state:
// they put header lines into files named by number and title under language and category
// directories, start the program on that tree and read the page and the CSV back. Two tests cover
// runs that succeed. The other two cover runs that fail, where a listing of the tree taken before
// the run must equal the one taken after it, so that listing has to follow the last file the test
// itself writes.
const std::string kRule = std::string(78, '-');

// Copies the catalogue into dir; returns its path.
std::string CopyCatalogue(const TempDir& dir) {
  const std::string exe = dir.Path("archive-catalogue");
  std::filesystem::copy_file(ARCHIVE_CATALOGUE_EXE, exe);
  return exe;
}

// The three archived files differ in how much their headers say: 12 has all fields and the
// warning, 3 has an author only, and 4 has no header line at all. Number, language and category
// must therefore come from the path, since 3 and 4 carry no ID.
TEST(CatalogueEndToEnd, WritesPageAndCsvBesideTheExecutableReplacingEarlierOnes) {
  TempDir dir;
  // The title holds a comma and quotation marks, which the CSV has to quote, and the description
  // holds markup, which the page has to escape. The warning between the two rules is what turns
  // the "Public domain" column to "no"; the files without it get "yes".
  const std::string mixer = "\r\n; " + kRule +
                            "\r\n; WARNING: This code has NOT been declared as Public Domain!\r\n; " +
                            kRule + "\r\n\r\n; ID: 12\r\n; Author: Ann\r\n; Date: 2003\r\n"
                            "; Title: Mixer, \"v2\"\r\n; Description: <b>loud</b>\r\ncode\r\n";
  // The author's last letter is the single byte E9, not valid UTF-8 here. The CSV is expected to
  // hold it as the two bytes C3 A9, while the size column still counts the bytes of the file as
  // stored.
  const std::string untitled = "' Author: Jos\xe9\r\n";
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/Sound/12 - Mixer, _v2_.orv"), mixer));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Tessaric/Caf\xc3\xa9/3 - .tsq"), untitled));
  ASSERT_TRUE(WriteFileBytes(dir.Path("Tessaric/Caf\xc3\xa9/4 - Empty.tsq"), "\r\n"));
  // Both outputs exist beforehand, so the run has to replace them; entries.html does not, so the
  // run has to create it.
  ASSERT_TRUE(WriteFileBytes(dir.Path("index.html"), "earlier"));
  ASSERT_TRUE(WriteFileBytes(dir.Path("catalogue.csv"), "earlier"));
  // The records name 12, and 3 only in a torn last line; neither they nor a
  // quarantined copy are archived files.
  const std::string digest(64, 'a');
  // The second line must stay without its newline: that is what makes it torn, and why the sha256
  // column of entry 3 is expected to be empty although a digest stands there.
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

  // No directory is given and the working directory is "/", so the program can find the archive
  // only from the place of its own executable. This is why it was copied into the tree.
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
      "List: " + dir.Path("entries.html"),
      "CSV:  " + dir.Path("catalogue.csv"),
  };
  EXPECT_EQ(lines, expected_lines) << run.out;

  // Rows come in order of number across both languages: 3, 4, 12, where an order by text would put
  // 12 first. Entry 4 shows that a title is not taken from the file name: five empty fields, ID to
  // description, follow its category, although the file is called "Empty".
  EXPECT_EQ(ReadFileBytes(dir.Path("catalogue.csv")).value_or(""),
            "Number,Language,Category,ID,Author,Date,Title,Description,Public domain,Size,Path,"
            "sha256,fetched,status,gone_since,earlier_versions\r\n"
            "3,Tessaric,Caf\xc3\xa9,,Jos\xc3\xa9,,,,yes," + std::to_string(untitled.size()) +
                ",Tessaric/Caf\xc3\xa9/3 - .tsq,,,on the site,,0\r\n"
                "4,Tessaric,Caf\xc3\xa9,,,,,,yes,2,Tessaric/Caf\xc3\xa9/4 - Empty.tsq,,,on the site,,0\r\n"
                "12,Orvelan,Sound,12,Ann,2003,\"Mixer, \"\"v2\"\"\",<b>loud</b>,no," +
                std::to_string(mixer.size()) + ",\"Orvelan/Sound/12 - Mixer, _v2_.orv\"," +
                digest + ",2026-12-17T21:59:38.123Z,on the site,,0\r\n");
  const std::string page = ReadFileBytes(dir.Path("index.html")).value_or("");
  EXPECT_NE(page.find("&lt;b&gt;loud&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<b>loud"), std::string::npos);
  // In the link, spaces and the comma are percent-encoded while the slashes between directories
  // stay as they are.
  EXPECT_NE(page.find("href=\"Orvelan/Sound/12%20-%20Mixer%2C%20_v2_.orv\""), std::string::npos);
  const std::vector<std::string> tree = {".quarantine/", ".quarantine/Orvelan/",
                                         ".quarantine/Orvelan/Sound/",
                                         ".quarantine/Orvelan/Sound/13 - Old.orv",
                                         "Orvelan/", "Orvelan/Sound/",
                                         "Orvelan/Sound/12 - Mixer, _v2_.orv", "Tessaric/",
                                         "Tessaric/Caf\xc3\xa9/", "Tessaric/Caf\xc3\xa9/3 - .tsq",
                                         "Tessaric/Caf\xc3\xa9/4 - Empty.tsq", "archive-catalogue",
                                         "catalogue.csv", "entries.html", "index.html",
                                         "manifest-sha256.txt", "provenance.jsonl"};
  // The whole tree is compared, so a temporary file left beside the outputs would fail the test,
  // as would a change to the names in the quarantine.
  EXPECT_EQ(ListTree(dir.path()), tree);
}

// The archive the browser tests load, catalogued here too, so that the
// sanitizer builds (which leave the browser tests out) run the catalogue over
// it: more than one page of rows, titles of markup and of 10,000 characters, a
// category holding "&", and a file without a header line.
TEST(CatalogueEndToEnd, TheBrowserTestsArchiveGivesEveryRowWithItsTitlesAsText) {
  TempDir dir;
  const std::string img_title = "<img src=x onerror=\"document.title='ran'\">";
  const std::string script_title = "</script><script>document.title='ran'</script>";
  const std::string long_title(10000, 'w');
  for (int n = 1; n <= 150; ++n) {
    // The titles stand only in the header lines; the file names say T1, T2 and so on, so a title
    // found in the outputs was read from the file's content.
    const std::string title = n == 1   ? img_title
                              : n == 2 ? script_title
                              : n == 3 ? long_title
                                       : "Entry " + std::to_string(n);
    // Every third number is Tessaric: 50 of 150. The other 100 and entry 151, written after the
    // loop, make the 101 Orvelan entries of the summary line.
    const bool tsq = n % 3 == 0;
    const std::string marker = tsq ? "'" : ";";
    const std::string path = std::string(tsq ? "Tessaric/" : "Orvelan/") +
                             (n % 5 ? "Games" : "Sound & Video") + "/" + std::to_string(n) +
                             " - T" + std::to_string(n) + (tsq ? ".tsq" : ".orv");
    ASSERT_TRUE(WriteFileBytes(dir.Path(path), marker + " ID: " + std::to_string(n) + "\r\n" +
                                                   marker + " Date: 200" + std::to_string(n % 3) +
                                                   "-01-01\r\n" + marker + " Title: " + title +
                                                   "\r\n"));
  }
  ASSERT_TRUE(WriteFileBytes(dir.Path("Orvelan/Math/151 - .orv"), "\r\n"));

  const RunResult run = RunCommand({ARCHIVE_CATALOGUE_EXE, dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::vector<std::string> lines = SplitConsoleLines(run.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Entries: 151 (Orvelan 101, Tessaric 50), 1 without a header line"),
            lines.end())
      << run.out;
  const std::string csv = ReadFileBytes(dir.Path("catalogue.csv")).value_or("");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 152) << "a header row and 151 rows";
  // Entry 1 is Orvelan (1 % 3 is 1), in Games (1 % 5 is not 0) and dated 2001. The empty field
  // after its ID is the author, and the quotation marks inside the title are doubled. The leading
  // line break ties the match to the start of a row.
  EXPECT_NE(csv.find("\r\n1,Orvelan,Games,1,,2001-01-01,\"" +
                     std::string("<img src=x onerror=\"\"document.title='ran'\"\">") + "\","),
            std::string::npos);
  // No quotation marks are expected around this title, as it holds neither a comma nor a quotation
  // mark.
  EXPECT_NE(csv.find("," + long_title + ","), std::string::npos);
  const std::string page = ReadFileBytes(dir.Path("index.html")).value_or("");
  EXPECT_EQ(page.find("<img src=x"), std::string::npos) << "a title became markup";
  // The search is for the title's own script text, so script elements that belong to the page do
  // not count.
  EXPECT_EQ(page.find("<script>document.title"), std::string::npos) << "a title became markup";
  EXPECT_NE(page.find(long_title), std::string::npos) << "the long title was cut";
  EXPECT_NE(page.find("Sound &amp; Video"), std::string::npos);
}

TEST(CatalogueEndToEnd, FailuresExitOneAndLeaveTheDirectoryAsItWas) {
  // A path such as "index.html/keep" makes the output's name a directory that is not empty. A file
  // cannot be renamed over it, and this holds for root too, whom permission bits would not stop.
  static const struct {
    const char* name;
    std::vector<std::string> files;  // each written with a header line
    const char* message;
  } cases[] = {
      {"no language directory", {"Math/1 - T.orv", "Orvelan.orv"}, "holds no archive"},
      {"page cannot be written", {"Orvelan/1 - T.orv", "index.html/keep"}, "cannot write"},
      {"CSV cannot be written", {"Orvelan/1 - T.orv", "catalogue.csv/keep"}, "cannot write"},
      {"list cannot be written", {"Orvelan/1 - T.orv", "entries.html/keep"}, "cannot write"},
      {"CSV cannot be written over an earlier page",
       {"Orvelan/1 - T.orv", "index.html", "catalogue.csv/keep"},
       "cannot write"},
      {"DIR does not exist", {}, "holds no archive"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A case without files points the program at a directory that was never made. The listings are
    // of its parent, so they would also show it if the run created it.
    const std::string root = c.files.empty() ? dir.Path("missing") : dir.path();
    for (const std::string& file : c.files) ASSERT_TRUE(WriteFileBytes(dir.Path(file), "; ID: 1\n"));
    const std::vector<std::string> tree = ListTree(dir.path());
    // The listing catches files added or removed; the contents catch an earlier page overwritten
    // before the CSV failed.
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

// The file system fills up while the CSV is written, after the page and the
// list were written whole: nothing is published, and the earlier page and CSV stay as
// they were, byte for byte.
TEST(CatalogueEndToEnd, AFullFileSystemLeavesTheEarlierCatalogue) {
  TempDir dir;
  const std::string root = dir.Path("fs");
  ASSERT_TRUE(std::filesystem::create_directory(root));
  // The test runs as root in a mount namespace of its own.
  ASSERT_EQ(mount("catalogue-test", root.c_str(), "tmpfs", 0, "size=8m"), 0)
      << std::strerror(errno);
  // Unmounts on each way out, including a failed ASSERT, which returns from the test at once.
  // Declared after dir, it is destroyed first, so the file system is gone from the directory
  // before TempDir's own clean-up.
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{root};
  for (int n = 1; n <= 200; ++n) {
    ASSERT_TRUE(WriteFileBytes(root + "/Orvelan/Games/" + std::to_string(n) + " - T.orv",
                               "; ID: " + std::to_string(n) + "\r\n; Description: " +
                                   std::string(1000, 'd') + "\r\n"));
  }
  // A first run gives the sizes of the page, the list and the CSV.
  ASSERT_EQ(RunCommand({ARCHIVE_CATALOGUE_EXE, root}).exit_status, 0);
  const uintmax_t page_size = std::filesystem::file_size(root + "/index.html");
  const uintmax_t list_size = std::filesystem::file_size(root + "/entries.html");
  const uintmax_t csv_size = std::filesystem::file_size(root + "/catalogue.csv");
  // Half the CSV has to be far larger than what rounding to blocks can add, or the run might still
  // fit. Above 150,000 bytes, more than 75,000 are lacking, against a few blocks of 4096. The 200
  // descriptions of 1000 characters provide that size.
  ASSERT_GT(csv_size, 150'000u);
  const std::string earlier_page = "<p>earlier page</p>\n";
  const std::string earlier_csv = "Number,Title\r\n1,earlier\r\n";
  // These short files replace the first run's large ones before the free space is measured, so the
  // space they give back is counted. The list of the first run stays and keeps its space.
  ASSERT_TRUE(WriteFileBytes(root + "/index.html", earlier_page));
  ASSERT_TRUE(WriteFileBytes(root + "/catalogue.csv", earlier_csv));
  // Leaves room for the page, the list and half the CSV.
  struct statvfs fs;
  ASSERT_EQ(statvfs(root.c_str(), &fs), 0);
  const uintmax_t room = page_size + list_size + csv_size / 2;
  const uintmax_t free_bytes = uintmax_t{fs.f_bavail} * fs.f_frsize;
  // The subtraction below is unsigned and would wrap to a huge filler if the free space were
  // smaller than the room wanted.
  ASSERT_GT(free_bytes, room);
  // Rounded down to whole blocks of 4096, so the space left is the room wanted or up to 4095 bytes
  // more. With 7,000,000 free and 500,000 wanted, the filler is 1586 blocks, 6,496,256 bytes, and
  // 503,744 stay free.
  const size_t filler = (free_bytes - room) / 4096 * 4096;
  ASSERT_TRUE(WriteFileBytes(root + "/filler", std::string(filler, 'f')));
  const std::vector<std::string> tree = ListTree(root);

  const RunResult run = RunCommand({ARCHIVE_CATALOGUE_EXE, root});
  EXPECT_EQ(run.exit_status, 1) << run.out;
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  // A missing file fails as well, since an empty optional never equals a string. Comparing inside
  // EXPECT_TRUE keeps the contents of a large file out of the failure message.
  EXPECT_TRUE(ReadFileBytes(root + "/catalogue.csv") == earlier_csv) << "the CSV was replaced";
  EXPECT_TRUE(ReadFileBytes(root + "/index.html") == earlier_page) << "the page was replaced";
  EXPECT_EQ(ListTree(root), tree);
}

}  // namespace
