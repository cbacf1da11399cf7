// The catalogue page in a real browser: Debian's headless Chromium loads the
// page archive-catalogue wrote and the test reads the document after its
// script ran. A missing browser fails the test: install it with
// scripts/install-deps tests.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

const std::string kImgTitle =
    "<img src=x onerror=\"document.documentElement.setAttribute('data-ran','img')\">";
const std::string kScriptTitle =
    "</script><script>document.documentElement.setAttribute('data-ran','script')</script>";

std::optional<std::string> FindBrowser() {
  for (const char* name : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"}) {
    if (::access(name, X_OK) == 0) return name;
  }
  return std::nullopt;
}

// The text between the first `open` at or after `from` and the next `close`.
std::string Between(const std::string& text, const std::string& from, const std::string& open,
                    const std::string& close) {
  const size_t start = text.find(open, text.find(from));
  if (start == std::string::npos) return "";
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// 150 entries: odd numbers by Ann Fielding, even ones by Bob; entries 1 and 2
// have titles of markup, entry 3 a title of 10,000 characters.
class CataloguePage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 150; ++n) {
      std::string title = "Entry " + std::to_string(n);
      if (n == 1) title = kImgTitle;
      if (n == 2) title = kScriptTitle;
      if (n == 3) title = std::string(10000, 'w');
      const bool tsq = n % 3 == 0;
      const std::string marker = tsq ? "'" : ";";
      const std::string path = std::string(tsq ? "Tessaric" : "Orvelan") + "/Games/" +
                               std::to_string(n) + " - T" + std::to_string(n) + (tsq ? ".tsq" : ".orv");
      ASSERT_TRUE(WriteFileBytes(
          archive_.Path(path), marker + " ID: " + std::to_string(n) + "\r\n" + marker + " Author: " +
                                   (n % 2 ? "Ann Fielding" : "Bob") + "\r\n" + marker +
                                   " Date: 2003-01-01\r\n" + marker + " Title: " + title + "\r\n"));
    }
    RunResult run = RunCommand({ARCHIVE_CATALOGUE_EXE, archive_.path()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    browser_ = FindBrowser();
    ASSERT_TRUE(browser_) << "no headless Chromium at /usr/bin/chromium-headless-shell or "
                             "/usr/bin/chromium: install it with scripts/install-deps tests";
  }

  // Runs the browser on the page with the given address fragment and options.
  RunResult Browse(const std::string& fragment, const std::vector<std::string>& options) {
    TempDir profile;
    std::vector<std::string> argv = {*browser_,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.path()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("file://" + archive_.Path("index.html") + fragment);
    RunResult run = RunCommand(argv);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run;
  }

  // The document after the page's script ran.
  std::string Dom(const std::string& fragment) {
    return Browse(fragment, {"--virtual-time-budget=5000", "--dump-dom"}).out;
  }

  TempDir archive_;
  std::optional<std::string> browser_;
};

TEST_F(CataloguePage, ShowsTheFirstPageOfRowsAndHostileTitlesAsText) {
  const std::string dom = Dom("");
  const std::string html_tag = Between(dom, "", "<html", ">");
  EXPECT_NE(html_tag.find("data-first-rows-ms="), std::string::npos) << html_tag;
  EXPECT_EQ(html_tag.find("data-ran"), std::string::npos) << "a title ran as script: " << html_tag;
  const std::string rows = Between(dom, "id=\"entries\"", "<tbody>", "</tbody>");
  EXPECT_EQ(CountOf(rows, "<tr>"), 100u);
  EXPECT_NE(rows.find("&lt;img src=x onerror="), std::string::npos);
  EXPECT_NE(rows.find("&lt;/script&gt;&lt;script&gt;"), std::string::npos);
  EXPECT_NE(rows.find(std::string(10000, 'w')), std::string::npos);
  EXPECT_NE(dom.find("Showing 1\u2013100 of 150 entries"), std::string::npos);
}

TEST_F(CataloguePage, AddressFiltersAndSortsTheRows) {
  static const struct {
    const char* fragment;
    const char* status;
    size_t rows;
    const char* first_number;
  } cases[] = {
      {"#q=fielding", "of 75 matching entries (150 in all)", 75, "1"},
      {"#q=FIELDING%20entry&sort=-number", "of 73 matching entries (150 in all)", 73, "149"},
      {"#sort=-number", "of 150 entries", 100, "150"},
      {"#q=no%20such%20entry", "Showing 0 of 0 matching", 0, ""},
  };
  for (const auto& c : cases) {
    const std::string dom = Dom(c.fragment);
    EXPECT_NE(dom.find(c.status), std::string::npos) << c.fragment;
    const std::string rows = Between(dom, "id=\"entries\"", "<tbody>", "</tbody>");
    EXPECT_EQ(CountOf(rows, "<tr>"), c.rows) << c.fragment;
    EXPECT_EQ(Between(rows, "", "<td class=\"n\">", "</td>"), c.first_number) << c.fragment;
  }
}

TEST_F(CataloguePage, ScreenshotIsKeptWithTheTestOutput) {
  std::filesystem::create_directories(TEST_OUTPUT_DIR);
  const std::string shot = std::string(TEST_OUTPUT_DIR) + "/catalogue-page.png";
  std::filesystem::remove(shot);
  Browse("#q=fielding&sort=-number", {"--window-size=1200,1400", "--screenshot=" + shot});
  ASSERT_TRUE(std::filesystem::exists(shot));
  EXPECT_GT(std::filesystem::file_size(shot), 10000u);
  std::cout << "screenshot of the catalogue page: " << shot << std::endl;
}

}  // namespace
