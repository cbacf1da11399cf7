// The catalogue page in a real browser: Debian's headless Chromium loads the
// page archive-catalogue wrote and the test reads the document after its
// script ran. A missing browser fails the test: install it with
// scripts/install-deps tests.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Every multiple of 5 is in "Sound & Video", every other number in "Games".
const char kOtherCategory[] = "Sound & Video";

// The probe scripts below run after the page's own, in a copy of the page,
// and report what they find with report(TEXT).
const char kReport[] = R"(
function report(text) {
  document.documentElement.setAttribute('data-probe', text);
  if (parent !== window) parent.postMessage(text, '*');
}
)";

// Records, after each change of the address, the address and the rows shown
// ("HASH ROWS|HASH ROWS"). Types "fielding", then clicks the bar of
// "Sound & Video" and, once its rows are shown, the bar of 2001.
const char kClickProbe[] = R"(
var seen = [];
function bar(key, label) {
  return Array.prototype.filter.call(document.querySelectorAll('.chart a[data-filter="' + key + '"]'),
      function (a) { return a.querySelector('.label').textContent === label; })[0];
}
function click(a) { a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })); }
var box = document.getElementById('q');
box.value = 'fielding';
box.dispatchEvent(new Event('input'));
var clicks = [bar('category', 'Sound & Video'), bar('year', '2001')];
window.addEventListener('hashchange', function () {
  seen.push(location.hash + ' ' + document.getElementById('entries').tBodies[0].rows.length);
  report(seen.join('|'));
  if (clicks.length) click(clicks.shift());
});
click(clicks.shift());
)";

// Records, after each change of the address, the address and the rows shown
// ("HASH ROWS|HASH ROWS"). Types "fielding", then clicks the bar of
// "Sound & Video" twice, then its row of the counts twice.
const char kSecondClickProbe[] = R"(
var seen = [];
function link(selector, text) {
  return Array.prototype.filter.call(document.querySelectorAll(selector),
      function (a) { return (a.querySelector('.label') || a).textContent === text; })[0];
}
function click(a) { a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })); }
var box = document.getElementById('q');
box.value = 'fielding';
box.dispatchEvent(new Event('input'));
var bar = link('.chart a[data-filter="category"]', 'Sound & Video');
var row = link('.counts a[data-filter="category"]', 'Sound & Video');
var clicks = [bar, bar, row, row];
window.addEventListener('hashchange', function () {
  seen.push(location.hash + ' ' + document.getElementById('entries').tBodies[0].rows.length);
  report(seen.join('|'));
  if (clicks.length) click(clicks.shift());
});
click(clicks.shift());
)";

// A category name of markup, as a directory not made by the mirror may have.
const char kMarkupCategory[] = "a & \"b\" <i id=\"chart-markup\">";

// Reports how many category bars show kMarkupCategory as their label, whether
// the first one's tooltip is that name and its count, and whether the name
// made an element ("1 true false").
const char kMarkupCategoryProbe[] = R"(
var name = 'a & "b" <i id="chart-markup">';
var bars = Array.prototype.filter.call(
    document.querySelectorAll('.chart a[data-filter="category"]'), function (a) {
      var label = a.querySelector('.label');
      return label && label.textContent === name;
    });
report([bars.length, bars.length > 0 && bars[0].title === name + ': 1',
        document.getElementById('chart-markup') !== null].join(' '));
)";

// Records where the filter box and the counts and charts are, in CSS pixels
// ("WIDTH HEIGHT BOX_TOP BOX_BOTTOM CHARTS_TOP CHARTS_LEFT").
const char kLayoutProbe[] = R"(
var box = document.getElementById('q').getBoundingClientRect();
var holds = document.getElementById('holds').getBoundingClientRect();
report([innerWidth, innerHeight, box.top, box.bottom, holds.top, holds.left].map(Math.round)
    .join(' '));
)";

// 150 entries: odd numbers by Ann Fielding, even ones by Bob; years 2000 to
// 2002 by the number's remainder by 3; entries 1 and 2 have titles of markup,
// entry 3 a title of 10,000 characters. Entry 151 is a file without a header
// line, as an entry with an empty source is archived.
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
      const std::string path = std::string(tsq ? "Tessaric/" : "Orvelan/") +
                               (n % 5 ? "Games" : kOtherCategory) + "/" + std::to_string(n) +
                               " - T" + std::to_string(n) + (tsq ? ".tsq" : ".orv");
      ASSERT_TRUE(WriteFileBytes(
          archive_.Path(path), marker + " ID: " + std::to_string(n) + "\r\n" + marker + " Author: " +
                                   (n % 2 ? "Ann Fielding" : "Bob") + "\r\n" + marker + " Date: 200" +
                                   std::to_string(n % 3) + "-01-01\r\n" + marker + " Title: " +
                                   title + "\r\n"));
    }
    ASSERT_TRUE(WriteFileBytes(archive_.Path("Orvelan/Math/151 - .orv"), "\r\n"));
    RunResult run = RunCommand({ARCHIVE_CATALOGUE_EXE, archive_.path()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    browser_ = FindBrowser();
    ASSERT_TRUE(browser_) << "no headless Chromium at /usr/bin/chromium-headless-shell or "
                             "/usr/bin/chromium: install it with scripts/install-deps tests";
  }

  // Writes the catalogue again, of the archive as the test changed it.
  void Recatalogue() {
    const RunResult run = RunCommand({ARCHIVE_CATALOGUE_EXE, archive_.path()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  }

  // Runs the browser on the page (a file of the archive root) with the given
  // address fragment and options.
  RunResult Browse(const std::string& page, const std::string& fragment,
                   const std::vector<std::string>& options) {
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
    argv.push_back("file://" + archive_.Path(page) + fragment);
    RunResult run = RunCommand(argv);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return run;
  }

  // The document after the page's script ran.
  std::string Dom(const std::string& fragment) {
    return Browse("index.html", fragment, {"--virtual-time-budget=5000", "--dump-dom"}).out;
  }

  // What the probe script reported from a copy of the page, run after the
  // page's own script. With a size, the copy is shown in a frame of that size
  // (CSS pixels), the viewport of a screen of that size; the headless
  // browser's own window is never narrower than 500 pixels.
  std::string Probe(const std::string& script, const std::string& fragment,
                    std::optional<std::pair<int, int>> size = std::nullopt) {
    std::string page = ReadFileBytes(archive_.Path("index.html")).value_or("");
    page.insert(page.rfind("</body>"), "<script>" + std::string(kReport) + script + "</script>\n");
    EXPECT_TRUE(WriteFileBytes(archive_.Path("probe.html"), page));
    std::string top = "probe.html";
    if (size) {
      top = "frame.html";
      EXPECT_TRUE(WriteFileBytes(
          archive_.Path(top),
          "<!DOCTYPE html><html><body style=\"margin:0\"><iframe src=\"probe.html" + fragment +
              "\" width=\"" + std::to_string(size->first) + "\" height=\"" +
              std::to_string(size->second) +
              "\" style=\"border:0\"></iframe><script>addEventListener('message', function (e) {"
              " document.documentElement.setAttribute('data-probe', e.data); });"
              "</script></body></html>"));
    }
    const std::string dom =
        Browse(top, size ? "" : fragment, {"--virtual-time-budget=5000", "--dump-dom"}).out;
    return ReplaceAll(Between(dom, "<html", "data-probe=\"", "\""), "&amp;", "&");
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
  EXPECT_NE(dom.find("Showing 1\u2013100 of 151 entries"), std::string::npos);
}

TEST_F(CataloguePage, AddressFiltersAndSortsTheRows) {
  static const struct {
    const char* fragment;
    const char* status;
    size_t rows;
    const char* first_number;
  } cases[] = {
      {"#q=fielding", "of 75 matching entries (151 in all)", 75, "1"},
      {"#q=FIELDING%20entry&sort=-number", "of 73 matching entries (151 in all)", 73, "149"},
      {"#sort=-number", "of 151 entries", 100, "151"},
      {"#q=no%20such%20entry", "Showing 0 of 0 matching", 0, ""},
      // The file without a header line is a row of its category.
      {"#category=Math", "of 1 matching", 1, "151"},
      {"#category=Sound%20%26%20Video&q=fielding", "of 15 matching", 15, "5"},
      {"#year=2001&q=FIELDING", "of 25 matching", 25, "1"},
      {"#year=2001&category=Sound%20%26%20Video", "of 10 matching", 10, "10"},
      {"#year=none", "of 1 matching", 1, "151"},
  };
  for (const auto& c : cases) {
    const std::string dom = Dom(c.fragment);
    EXPECT_NE(dom.find(c.status), std::string::npos) << c.fragment;
    const std::string rows = Between(dom, "id=\"entries\"", "<tbody>", "</tbody>");
    EXPECT_EQ(CountOf(rows, "<tr>"), c.rows) << c.fragment;
    EXPECT_EQ(Between(rows, "", "<td class=\"n\">", "</td>"), c.first_number) << c.fragment;
  }
}

TEST_F(CataloguePage, BarsAddTheirChoiceToTheAddressAndTheRows) {
  EXPECT_EQ(Probe(kClickProbe, ""),
            "#q=fielding&category=Sound%20%26%20Video 15|"
            "#q=fielding&category=Sound%20%26%20Video&year=2001 5");
}

TEST_F(CataloguePage, ASecondClickOnTheChosenBarOrRowRemovesTheChoice) {
  EXPECT_EQ(Probe(kSecondClickProbe, ""),
            "#q=fielding&category=Sound%20%26%20Video 15|#q=fielding 75|"
            "#q=fielding&category=Sound%20%26%20Video 15|#q=fielding 75");
}

// A file directly in a language directory is in the empty category, which
// the address names as "category=" with nothing after it.
TEST_F(CataloguePage, TheEmptyCategoryHoldsTheFilesDirectlyInALanguageDirectory) {
  ASSERT_TRUE(WriteFileBytes(archive_.Path("Tessaric/152 - T152.tsq"), "' ID: 152\r\n"));
  Recatalogue();
  const std::string dom = Dom("#category=");
  EXPECT_NE(dom.find("Showing 1\u20131 of 1 matching entries (152 in all)"), std::string::npos);
  const std::string rows = Between(dom, "id=\"entries\"", "<tbody>", "</tbody>");
  EXPECT_EQ(CountOf(rows, "<tr>"), 1u);
  EXPECT_EQ(Between(rows, "", "<td class=\"n\">", "</td>"), "152");
}

TEST_F(CataloguePage, ChartLabelsAndTooltipsShowACategoryNameOfMarkupAsText) {
  const std::string path = std::string("Orvelan/") + kMarkupCategory + "/152 - T.orv";
  ASSERT_TRUE(WriteFileBytes(archive_.Path(path), "; ID: 152\r\n"));
  Recatalogue();
  EXPECT_EQ(Probe(kMarkupCategoryProbe, ""), "1 true false");
}

TEST_F(CataloguePage, FilterBoxIsAboveTheFoldOnAWideAndANarrowScreen) {
  std::filesystem::create_directories(TEST_OUTPUT_DIR);
  const std::string fragment = "#q=fielding&category=Sound%20%26%20Video&sort=-number";
  for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{390, 844}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string window = "--window-size=" + std::to_string(width) + "," + std::to_string(height);
    const std::string shot = std::string(TEST_OUTPUT_DIR) + "/catalogue-page-" + size + ".png";
    std::filesystem::remove(shot);
    Browse("index.html", fragment, {window, "--screenshot=" + shot});
    ASSERT_TRUE(std::filesystem::exists(shot)) << size;
    EXPECT_GT(std::filesystem::file_size(shot), 10000u) << size;
    std::cout << "screenshot of the catalogue page at " << size << ": " << shot << std::endl;

    std::istringstream probe(Probe(kLayoutProbe, fragment, std::pair{width, height}));
    int inner_width = 0, inner_height = 0, box_top = -1, box_bottom = -1, charts_top = -1,
        charts_left = -1;
    probe >> inner_width >> inner_height >> box_top >> box_bottom >> charts_top >> charts_left;
    EXPECT_EQ(inner_width, width) << size;
    EXPECT_EQ(inner_height, height) << size;
    EXPECT_GT(box_top, 0) << size;
    EXPECT_LE(box_bottom, height / 4) << size;
    EXPECT_GE(charts_top, box_bottom) << size << ": the counts and charts stand above the filter";
    // Beside the entries on the wide screen, across the narrow one.
    EXPECT_EQ(charts_left > width / 2, width > 1000) << size << ": charts at " << charts_left;
  }
}

}  // namespace
