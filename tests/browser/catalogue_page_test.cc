// The catalogue page in a real browser: Debian's headless Chromium loads the
// page archive-catalogue wrote and the test reads the document after its
// script ran. A missing browser fails the test: install it with
// scripts/install-deps tests.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/browser.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

const std::string kImgTitle =
    "<img src=x onerror=\"document.documentElement.setAttribute('data-ran','img')\">";
const std::string kScriptTitle =
    "</script><script>document.documentElement.setAttribute('data-ran','script')</script>";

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

// What the click probes share: `type` puts words into the filter box;
// `clickInTurn` clicks the first link, then, after each change of the address,
// records the address and the rows shown ("HASH ROWS|HASH ROWS") and clicks
// the next.
const char kClickHarness[] = R"(
var seen = [];
function link(selector, text) {
  return Array.prototype.filter.call(document.querySelectorAll(selector),
      function (a) { return (a.querySelector('.label') || a).textContent === text; })[0];
}
function click(a) { a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })); }
function type(words) {
  var box = document.getElementById('q');
  box.value = words;
  box.dispatchEvent(new Event('input'));
}
function clickInTurn(clicks) {
  window.addEventListener('hashchange', function () {
    seen.push(location.hash + ' ' + document.getElementById('entries').tBodies[0].rows.length);
    report(seen.join('|'));
    if (clicks.length) click(clicks.shift());
  });
  click(clicks.shift());
}
)";

// Types "fielding", then clicks the bar of "Sound & Video" and, once its rows
// are shown, the bar of 2001.
const std::string kClickProbe = std::string(kClickHarness) + R"(
type('fielding');
clickInTurn([link('.chart a[data-filter="category"]', 'Sound & Video'),
             link('.chart a[data-filter="year"]', '2001')]);
)";

// Types "fielding", then clicks the bar of "Sound & Video" twice, then its row
// of the counts twice.
const std::string kSecondClickProbe = std::string(kClickHarness) + R"(
type('fielding');
var bar = link('.chart a[data-filter="category"]', 'Sound & Video');
var row = link('.counts a[data-filter="category"]', 'Sound & Video');
clickInTurn([bar, bar, row, row]);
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

// Goes through `views` (address fragments), one after the other, and reports
// the numbers of the rows each shows ("1 3 5|2 4|").
const char kRowsProbe[] = R"(
var seen = [];
function numbers() {
  return Array.prototype.map.call(document.querySelectorAll('#entries tbody td.n'),
      function (td) { return td.textContent; }).join(' ');
}
addEventListener('hashchange', function () {
  seen.push(numbers());
  if (views.length) location.hash = views.shift();
  else report(seen.join('|') + '|');
});
location.hash = views.shift();
)";

// A view of the page and the numbers of the rows it shows, in order.
struct ViewRows {
  const char* fragment;
  const char* numbers;
};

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
    if (size) return ProbeFrames(script, fragment, {*size});
    WriteProbePage(script);
    const std::string dom =
        Browse("probe.html", fragment, {"--virtual-time-budget=5000", "--dump-dom"}).out;
    return ReplaceAll(Between(dom, "<html", "data-probe=\"", "\""), "&amp;", "&");
  }

  // The reports of the probe script from one frame of each size, all in one
  // window, in the order of the sizes, "|" between them.
  std::string ProbeFrames(const std::string& script, const std::string& fragment,
                          const std::vector<std::pair<int, int>>& sizes) {
    WriteProbePage(script);
    std::string frames;
    for (const auto& [width, height] : sizes) {
      frames += "<iframe src=\"probe.html" + fragment + "\" width=\"" + std::to_string(width) +
                "\" height=\"" + std::to_string(height) + "\" style=\"border:0\"></iframe>";
    }
    // The listener comes before the frames: a frame may load and report while
    // the rest of this page is still being read. A frame's index is found when
    // it reports, when it and every frame before it are in the document.
    EXPECT_TRUE(WriteFileBytes(
        archive_.Path("frame.html"),
        "<!DOCTYPE html><html><body style=\"margin:0\">"
        "<script>var reports = [];\naddEventListener('message', function (e) {\n"
        "  var frames = Array.prototype.slice.call(document.querySelectorAll('iframe'));\n"
        "  reports[frames.findIndex(function (f) { return f.contentWindow === e.source; })] ="
        " e.data;\n"
        "  document.documentElement.setAttribute('data-probe', reports.join('|'));\n"
        "});</script>" +
            frames + "</body></html>"));
    const std::string dom =
        Browse("frame.html", "", {"--virtual-time-budget=5000", "--dump-dom"}).out;
    return ReplaceAll(Between(dom, "<html", "data-probe=\"", "\""), "&amp;", "&");
  }

  // A copy of the page, probe.html, with the probe script run after the page's
  // own, and `early` run before the page's script and its data are read.
  void WriteProbePage(const std::string& script, const std::string& early = "") {
    std::string page = ReadFileBytes(archive_.Path("index.html")).value_or("");
    page.insert(page.rfind("</body>"), "<script>" + std::string(kReport) + script + "</script>\n");
    if (!early.empty()) {
      const size_t data = page.find("<script type=\"application/json\"");
      EXPECT_NE(data, std::string::npos) << "no data in the page";
      if (data != std::string::npos) page.insert(data, "<script>" + early + "</script>\n");
    }
    EXPECT_TRUE(WriteFileBytes(archive_.Path("probe.html"), page));
  }

  // Records in the archive's provenance log what two refreshes found, and
  // writes the catalogue again: entry 7 gone from the site since 2026-12-18;
  // 8 gone on 2026-12-11 and back on 2026-12-18; 13 replaced on both days, its
  // two earlier versions in the history; 11 moved on 2026-12-18.
  void RecordRefreshes() {
    const auto history = [](const char* stamp) {
      return std::string(".history/") + stamp + "/Orvelan/Games/13 - T13.orv";
    };
    const auto file = [](const std::string& path, int entry, const std::string& more) {
      return "{\"path\":\"" + path + "\",\"entry\":" + std::to_string(entry) +
             ",\"sha256\":\"" + std::string(64, '0') +
             "\",\"bytes\":1,\"fetched\":\"2026-12-01T00:00:00.000Z\"" + more + "}\n";
    };
    for (const char* stamp : {"20261211T080000Z", "20261218T090000Z"}) {
      ASSERT_TRUE(WriteFileBytes(archive_.Path(history(stamp)), "; Title: earlier\r\n"));
    }
    const std::string log =
        "{\"path\":\"Orvelan/Games/7 - T7.orv\",\"entry\":7,\"gone\":"
        "\"2026-12-18T09:00:05.000Z\",\"reason\":\"status 404\"}\n"
        "{\"path\":\"Orvelan/Games/8 - T8.orv\",\"entry\":8,\"gone\":"
        "\"2026-12-11T08:00:05.000Z\",\"reason\":\"no code\"}\n"
        "{\"path\":\"Orvelan/Games/8 - T8.orv\",\"entry\":8,\"returned\":"
        "\"2026-12-18T09:00:06.000Z\"}\n" +
        file(history("20261211T080000Z"), 13,
             ",\"superseded\":\"2026-12-11T08:00:07.000Z\",\"by\":\"Orvelan/Games/13 - T13.orv\"") +
        file(history("20261218T090000Z"), 13,
             ",\"superseded\":\"2026-12-18T09:00:07.000Z\",\"by\":\"Orvelan/Games/13 - T13.orv\"") +
        file("Orvelan/Games/11 - T11.orv", 11,
             ",\"moved_from\":\"Orvelan/Old/11 - T11.orv\",\"moved\":\"2026-12-18T09:00:08.000Z\"");
    ASSERT_TRUE(WriteFileBytes(archive_.Path("provenance.jsonl"), log));
    Recatalogue();
  }

  // Goes to each view in turn, starting from the page without a fragment,
  // and expects the numbers of the rows it shows.
  void ExpectRows(const std::vector<ViewRows>& views) {
    std::string fragments;
    for (const ViewRows& view : views) fragments += "'" + std::string(view.fragment) + "',";
    std::istringstream seen(Probe("var views = [" + fragments + "];\n" + kRowsProbe, ""));
    for (const ViewRows& view : views) {
      std::string numbers;
      ASSERT_TRUE(std::getline(seen, numbers, '|')) << view.fragment << ": no report";
      EXPECT_EQ(numbers, view.numbers) << view.fragment;
    }
  }

  // Adds archived files (a path below the archive root and the file's bytes)
  // and writes the catalogue again.
  void AddFiles(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [path, bytes] : files) ASSERT_TRUE(WriteFileBytes(archive_.Path(path), bytes));
    RunResult run = RunCommand({ARCHIVE_CATALOGUE_EXE, archive_.path()});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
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
      {"#q=fielding", "Showing 75 matching entries (151 in all)", 75, "1"},
      {"#q=FIELDING%20entry&sort=-number", "Showing 73 matching entries (151 in all)", 73, "149"},
      {"#sort=-number", "Showing 1\u2013100 of 151 entries", 100, "151"},
      // One row says so and offers to clear the search.
      {"#q=no%20such%20entry", "No entry matches (151 in all)", 1, ""},
      // The file without a header line is a row of its category.
      {"#category=Math", "Showing 1 matching entry (151 in all)", 1, "151"},
      {"#category=Sound%20%26%20Video&q=fielding", "Showing 15 matching", 15, "5"},
      {"#year=2001&q=FIELDING", "Showing 25 matching", 25, "1"},
      {"#year=2001&category=Sound%20%26%20Video", "Showing 10 matching", 10, "10"},
      {"#year=none", "Showing 1 matching entry", 1, "151"},
      // A page past the last is the last.
      {"#page=9", "Showing 101\u2013151 of 151 entries", 51, "101"},
      // An entry number typed finds that entry first; with "#", only it.
      {"#q=26&sort=-number", "Showing 2 matching entries (151 in all)", 2, "26"},
      {"#q=%2326&sort=-number", "Showing 1 matching entry (151 in all)", 1, "26"},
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
  EXPECT_NE(dom.find("Showing 1 matching entry (152 in all)"), std::string::npos);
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
  const std::string fragment = "#q=entry&category=Games&sort=-number&page=2";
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

// The widths of phones, tablets and desktops, with a category of a long
// unbroken name chosen, so its name is in the choice's button too. Each frame
// opens the counts and charts and reports "INNER_WIDTH SCROLL_WIDTH
// BUTTON_RIGHT" of its page.
TEST_F(CataloguePage, NoWidthScrollsThePageSideways) {
  const std::string long_category = std::string(200, 'C');
  AddFiles({{"Orvelan/" + long_category + "/152 - long.orv",
             "; Author: " + std::string(400, 'A') + "\r\n; Date: " + std::string(200, '2') +
                 "\r\n; Description: " + std::string(500, 'd') + "\r\n"},
            {"Orvelan/" + long_category + "/153 - c.orv", "; Author: Ann\r\n"}});
  const char width_probe[] = R"(
document.getElementById('holds').open = true;
var chosen = document.querySelector('#applied [data-remove]');
report(innerWidth + ' ' + document.documentElement.scrollWidth + ' ' +
       (chosen ? Math.round(chosen.getBoundingClientRect().right) : -1));
)";
  const std::string fragment = "#sort=-number&category=" + long_category;
  const std::vector<int> widths = {320, 360, 800, 1024, 1280, 1920};
  const int height = 1600;
  std::vector<std::pair<int, int>> sizes;
  for (int width : widths) sizes.emplace_back(width, height);
  std::istringstream reports(ProbeFrames(width_probe, fragment, sizes));
  for (int width : widths) {
    std::string report;
    std::getline(reports, report, '|');
    int inner_width = 0, scroll_width = -1, button_right = -1;
    std::istringstream(report) >> inner_width >> scroll_width >> button_right;
    EXPECT_EQ(inner_width, width);
    EXPECT_LE(scroll_width, inner_width) << "the page scrolls sideways at " << width << " px";
    EXPECT_GT(button_right, 0) << width << " px: no choice shown";
    EXPECT_LE(button_right, inner_width) << width << " px: the choice's button is cut";
  }

  std::filesystem::create_directories(TEST_OUTPUT_DIR);
  for (int width : widths) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string shot = std::string(TEST_OUTPUT_DIR) + "/catalogue-width-" + size + ".png";
    std::filesystem::remove(shot);
    Browse("probe.html", fragment,
           {"--window-size=" + std::to_string(width) + "," + std::to_string(height),
            "--screenshot=" + shot});
    EXPECT_TRUE(std::filesystem::exists(shot)) << size;
    std::cout << "screenshot of the catalogue page at " << size << ": " << shot << std::endl;
  }
}

// On a phone: types "fielding" and chooses the category "Sound & Video" from
// its chart, then reports the year bars' sum and the rows shown, the count of
// the "Games" bar, whether the "Math" bar and the "no year" line can still be
// chosen, and where the rows are: "SUM SHOWN GAMES MATH NO_YEAR OPEN ROWS_TOP".
TEST_F(CataloguePage, ChartsCountTheRowsTheOtherChoicesLeave) {
  const char linked_probe[] = R"(
function bar(key, label) {
  return Array.prototype.filter.call(document.querySelectorAll('.chart a[data-filter="' + key + '"]'),
      function (a) { return a.querySelector('.label').textContent === label; })[0];
}
var box = document.getElementById('q');
box.value = 'fielding';
box.dispatchEvent(new Event('input'));
document.getElementById('holds').open = true;
addEventListener('hashchange', function () {
  var sum = 0;
  document.querySelectorAll('.chart a[data-filter="year"] .count').forEach(function (count) {
    sum += Number(count.textContent);
  });
  var noYear = document.querySelector('.holds p a[data-filter="year"]');
  report([sum, document.getElementById('status').getAttribute('data-matches'),
          bar('category', 'Games').querySelector('.count').textContent,
          bar('category', 'Math').hasAttribute('href') ? 'choosable' : 'not-choosable',
          noYear.textContent.replace(/\D/g, '') + (noYear.hasAttribute('href') ? '' : '-not-choosable'),
          document.getElementById('holds').open ? 'open' : 'folded',
          Math.round(document.querySelector('section.list').getBoundingClientRect().top)].join(' '));
});
bar('category', 'Sound & Video').click();
)";
  // The odd multiples of 5 up to 150, five a year; the other 60 odd numbers are Games.
  EXPECT_EQ(Probe(linked_probe, "", std::pair{390, 844}),
            "15 15 60 not-choosable 0-not-choosable folded 0");
}

TEST_F(CataloguePage, SearchIgnoresAccentsAndCase) {
  // Latin-1 bytes, as the archive holds them.
  AddFiles({{"Orvelan/Games/160 - a.orv", "; Title: Caf\xe9 Racer\r\n"},
            {"Orvelan/Games/161 - b.orv", "; Title: \xc9" "cole\r\n"},
            {"Orvelan/Games/162 - c.orv", "; Title: sprite editor\r\n"},
            {"Orvelan/Games/163 - d.orv", "; Author: CAFE\r\n"},
            {"Orvelan/Games/164 - e.orv", "; Title: Stra\xdf" "e\r\n"}});
  ExpectRows({
      {"#q=cafe", "160 163"},   {"#q=caf%C3%A9", "160 163"}, {"#q=ecole", "161"},
      {"#q=%C3%89COLE", "161"}, {"#q=SPRITE", "162"},         {"#q=strasse", "164"},
  });
}

TEST_F(CataloguePage, SortsBlanksLastTrimmedTitlesAndNumbersWithinText) {
  AddFiles({{"Orvelan/Sorting/201 - a.orv", "; Title: Item 10\r\n; Date: 2001-05-01\r\n"},
            {"Orvelan/Sorting/202 - b.orv", "; Title:    Zebra\r\n"},
            {"Orvelan/Sorting/203 - c.orv", "; Title: Item 9\r\n; Date: 2000-01-01\r\n"},
            {"Orvelan/Sorting/204 - d.orv", "; Title: Apple\r\n"},
            {"Orvelan/Sorting/205 - e.orv", "; Title: Same\r\n; Date: 1999\r\n"},
            {"Orvelan/Sorting/206 - f.orv", "; Title: Same\r\n; Date: 2002\r\n"},
            // Untitled: the file names show, "211 - .orv" and "1020 - .orv"; they sort last.
            {"Orvelan/Sorting/211 - .orv", "; Date: 1998\r\n"},
            {"Orvelan/Sorting/1020 - .orv", "\r\n"}});
  ExpectRows({
      {"#category=Sorting&sort=title", "204 203 201 205 206 202 211 1020"},
      {"#category=Sorting&sort=-title", "202 205 206 201 203 204 211 1020"},
      {"#category=Sorting&sort=date", "211 205 203 201 206 202 204 1020"},
      {"#category=Sorting&sort=-date", "206 201 203 205 211 202 204 1020"},
  });
}

// Sorted from the highest number, goes to the next page with Next, reloads
// the page, then goes Back; reports the address, the first row and the status
// after the reload and after Back.
TEST_F(CataloguePage, PageInTheAddressSurvivesAReload) {
  const char reload_probe[] = R"(
function state() {
  return location.hash + ' ' + document.querySelector('#entries tbody td.n').textContent + ' ' +
      document.getElementById('status').textContent;
}
if (performance.getEntriesByType('navigation')[0].type !== 'reload') {
  document.querySelector('.pager [data-go="next"]').click();
  location.reload();
} else {
  var reloaded = state();
  report(reloaded);
  addEventListener('hashchange', function () { report(reloaded + '|' + state()); });
  history.back();
}
)";
  EXPECT_EQ(Probe(reload_probe, "#sort=-number"),
            "#sort=-number&page=2 51 Showing 101\u2013151 of 151 entries|"
            "#sort=-number 151 Showing 1\u2013100 of 151 entries");
}

// With 401 entries (five pages): reports after each step the address, the
// first row, the pager's "Page N of M", its numbers with the current one in
// brackets, and for first, previous, next and last "on", or "off" when it is
// disabled and looks it (its colour is not that of an enabled one); "same"
// when the pager below the rows shows what the one above shows.
TEST_F(CataloguePage, PagerGoesToATypedPageTheLastAndTheFirst) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = 152; n <= 401; ++n) {
    files.push_back({"Orvelan/Games/" + std::to_string(n) + " - p.orv", "; Author: Cy\r\n"});
  }
  AddFiles(files);
  const char pager_probe[] = R"(
var pagers = document.querySelectorAll('.pager');
function control(pager, go) { return pager.querySelector('[data-go="' + go + '"]'); }
function state() {
  var pager = pagers[1], ends = ['first', 'previous', 'next', 'last'];
  var enabled = ends.map(function (go) { return control(pager, go); })
      .filter(function (b) { return !b.disabled; })[0];
  var looks = ends.map(function (go) {
    var b = control(pager, go);
    if (!b.disabled) return 'on';
    return getComputedStyle(b).color === getComputedStyle(enabled).color ? 'off-looks-on' : 'off';
  });
  var numbers = Array.prototype.map.call(pager.querySelectorAll('.numbers button'), function (b) {
    return b.hasAttribute('aria-current') ? '[' + b.textContent + ']' : b.textContent;
  });
  function says(p) {
    return 'Page ' + p.querySelector('input').value + ' of ' + p.querySelector('.pages').textContent;
  }
  var text = says(pager), top = says(pagers[0]);
  return [location.hash || '-', document.querySelector('#entries tbody td.n').textContent, text,
          numbers.join(','), looks.join(','), top === text &&
          pagers[0].querySelector('.numbers').textContent === pager.querySelector('.numbers').textContent
          ? 'same' : 'differs'].join(' ');
}
function typePage(n) {
  var input = pagers[1].querySelector('input');
  input.value = n;
  input.dispatchEvent(new Event('change'));
}
var seen = [state()];
typePage(4); seen.push(state());
control(pagers[0], 'last').click(); seen.push(state());
control(pagers[1], 'next').click(); seen.push(state());
control(pagers[0], 'first').click(); seen.push(state());
pagers[1].querySelector('[data-go="3"]').click(); seen.push(state());
typePage(99); seen.push(state());
typePage(99); seen.push(state());
control(pagers[1], 'previous').click(); seen.push(state());
report(seen.join('|'));
)";
  std::istringstream seen(Probe(pager_probe, ""));
  for (const char* expected : {
           "- 1 Page 1 of 5 [1],2,3 off,off,on,on same",
           "#page=4 301 Page 4 of 5 2,3,[4],5 on,on,on,on same",
           "#page=5 401 Page 5 of 5 3,4,[5] on,on,off,off same",
           // Next on the last page does nothing.
           "#page=5 401 Page 5 of 5 3,4,[5] on,on,off,off same",
           "- 1 Page 1 of 5 [1],2,3 off,off,on,on same",
           "#page=3 201 Page 3 of 5 1,2,[3],4,5 on,on,on,on same",
           "#page=5 401 Page 5 of 5 3,4,[5] on,on,off,off same",
           // A page past the last, typed on the last page, puts the box back.
           "#page=5 401 Page 5 of 5 3,4,[5] on,on,off,off same",
           // Previous goes one page back.
           "#page=4 301 Page 4 of 5 2,3,[4],5 on,on,on,on same",
       }) {
    std::string step;
    ASSERT_TRUE(std::getline(seen, step, '|')) << expected << ": no report";
    EXPECT_EQ(step, expected);
  }
}

// The page says when the catalogue was written (UTC, RFC 3339, to the second)
// and links its CSV, beside the entry count.
TEST_F(CataloguePage, EntryCountShowsTheTimeWrittenAndLinksTheCsv) {
  const auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = seconds();
  Recatalogue();
  const int64_t after = seconds();
  const std::string state = Between(Dom(""), "", "<p id=\"state\">", "</p>");
  EXPECT_NE(state.find("<a href=\"catalogue.csv\""), std::string::npos) << state;
  std::smatch time;
  ASSERT_TRUE(std::regex_search(
      state, time,
      std::regex("<time datetime=\"(\\d{4})-(\\d\\d)-(\\d\\d)T(\\d\\d):(\\d\\d):(\\d\\d)Z\">([^<]*)<")))
      << state;
  std::tm utc{};
  utc.tm_year = std::stoi(time[1]) - 1900;
  utc.tm_mon = std::stoi(time[2]) - 1;
  utc.tm_mday = std::stoi(time[3]);
  utc.tm_hour = std::stoi(time[4]);
  utc.tm_min = std::stoi(time[5]);
  utc.tm_sec = std::stoi(time[6]);
  const int64_t written = ::timegm(&utc);
  EXPECT_GE(written, before) << time[0];
  EXPECT_LE(written, after) << time[0];
  EXPECT_EQ(time[7], time[0].str().substr(16, 20)) << "the time shown is not the time written";
}

// Without script (a frame sandboxed without scripts, at 320 and 1280 px):
// reports the buttons and inputs shown, the links shown that lead only to
// another address of the page, whether the first chart bar looks like text
// (no pointer, the text's colour), the rows of the table shown, whether the
// counts and charts are open, the links to the list of every entry, the
// numbers of the rows whose link is in italics, and the untitled entry's link
// text and whether a click at its middle reaches it: "CONTROLS FRAGMENT_LINKS
// BAR ROWS OPEN LIST_LINKS ITALIC/TEXT/CLICKABLE".
TEST_F(CataloguePage, WithoutScriptNoControlShowsThatDoesNothing) {
  AddFiles({{"Orvelan/Math/0 - .orv", "\r\n"}});
  const char outer[] = R"(<!DOCTYPE html><html><body style="margin:0">
<iframe sandbox="allow-same-origin" src="index.html" width="320" height="800"></iframe>
<iframe sandbox="allow-same-origin" src="index.html" width="1280" height="800"></iframe>
<script>
function shown(e) { return e.getClientRects().length > 0 && getComputedStyle(e).visibility === 'visible'; }
addEventListener('load', function () {
  var reports = Array.prototype.map.call(document.querySelectorAll('iframe'), function (frame) {
    var d = frame.contentDocument, w = frame.contentWindow;
    var controls = Array.prototype.filter.call(d.querySelectorAll('button, input, select'), shown);
    var fragments = Array.prototype.filter.call(d.querySelectorAll('a[href]'), function (a) {
      return shown(a) && a.getAttribute('href').charAt(0) === '#';
    });
    var bar = d.querySelector('.chart a'), bar_style = w.getComputedStyle(bar);
    var plain = bar_style.cursor !== 'pointer' && bar_style.color === w.getComputedStyle(d.body).color
        && !bar.hasAttribute('href');
    var tables = Array.prototype.filter.call(d.querySelectorAll('table.entries'), shown);
    var italic = Array.prototype.filter.call(d.querySelectorAll('#entries tbody tr'), function (tr) {
      return w.getComputedStyle(tr.cells[1].querySelector('a')).fontStyle === 'italic';
    }).map(function (tr) { return tr.cells[0].textContent; });
    var untitled = d.querySelector('#entries tbody a.untitled'), box = untitled.getBoundingClientRect();
    var reached = d.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === untitled;
    var list = Array.prototype.filter.call(d.querySelectorAll('a[href="entries.html"]'), shown);
    return [controls.length, fragments.length, plain ? 'text' : 'control',
            tables.map(function (t) { return t.tBodies[0].rows.length; }).join('+'),
            shown(d.querySelector('.chart')) ? 'open' : 'folded', list.length,
            italic.join(',') + '/' + untitled.textContent + '/' + (reached ? 'clickable' : 'covered')
           ].join(' ');
  });
  document.documentElement.setAttribute('data-probe', reports.join('|'));
});
</script></body></html>)";
  ASSERT_TRUE(WriteFileBytes(archive_.Path("noscript.html"), outer));
  const std::string dom = Browse("noscript.html", "",
                                 {"--allow-file-access-from-files", "--virtual-time-budget=5000",
                                  "--dump-dom"})
                              .out;
  EXPECT_EQ(Between(dom, "<html", "data-probe=\"", "\""),
            "0 0 text 100 folded 1 0/0 - .orv/clickable|0 0 text 100 folded 1 0/0 - .orv/clickable");
}

// A chosen category whose count the words typed bring to 0 still has its
// link, and it removes the choice: types "fielding" with Math chosen (its one
// entry has no author), reports "HREF COUNT" of the Math bar, clicks it and
// reports the address it leads to.
TEST_F(CataloguePage, AChosenBarOfNoRowsCanStillBeRemoved) {
  const std::string probe = std::string(kClickHarness) + R"(
var math = link('.chart a[data-filter="category"]', 'Math');
type('fielding');
var before = (math.hasAttribute('href') ? 'link' : 'no-link') + ' ' +
    math.querySelector('.count').textContent;
addEventListener('hashchange', function () { report(before + ' ' + location.hash); });
click(math);
)";
  EXPECT_EQ(Probe(probe, "#category=Math"), "link 0 #q=fielding");
}

// After two refreshes: the rows carry the gone mark and the earlier versions
// (written into the page and made by the script alike), the counts and
// charts offer the entries gone, changed and per refresh, and the CSV says it.
TEST_F(CataloguePage, ShowsWhatTheRefreshesFound) {
  RecordRefreshes();
  const std::string page = ReadFileBytes(archive_.Path("index.html")).value_or("");
  const std::string versions =
      "<details class=\"versions\"><summary>2 earlier versions</summary><ol>"
      "<li><a href=\".history/20261211T080000Z/Orvelan/Games/13%20-%20T13.orv\">2026-12-11 08:00"
      "</a></li><li><a href=\".history/20261218T090000Z/Orvelan/Games/13%20-%20T13.orv\">"
      "2026-12-18 09:00</a></li></ol></details>";
  const std::string gone = "<span class=\"gone\">gone since 2026-12-18</span>";
  const std::string written = Between(page, "id=\"entries\"", "<tbody>", "</tbody>");
  EXPECT_EQ(CountOf(written, gone), 1u) << "the rows written into the page";
  EXPECT_EQ(CountOf(written, versions), 1u) << "the rows written into the page";
  for (const char* link : {">Gone from the site: 1<", ">With earlier versions: 1<",
                           ">Refresh of 2026-12-18: 1 changed, 1 moved, 1 found gone<",
                           ">Refresh of 2026-12-11: 1 changed, 0 moved, 1 found gone<"}) {
    EXPECT_NE(page.find(link), std::string::npos) << link;
  }
  const std::string rows = Between(Dom("#refresh=2026-12-18"), "id=\"entries\"", "<tbody>", "</tbody>");
  EXPECT_EQ(CountOf(rows, gone), 1u) << "the rows the script made";
  EXPECT_EQ(CountOf(rows, versions), 1u) << "the rows the script made";
  ExpectRows({
      {"#history=gone", "7"},
      {"#history=changed", "13"},
      {"#refresh=2026-12-18", "7 11 13"},
      {"#refresh=2026-12-11&q=entry", "8 13"},
  });
  const std::string csv = ReadFileBytes(archive_.Path("catalogue.csv")).value_or("");
  EXPECT_NE(csv.find(",status,gone_since,earlier_versions\r\n"), std::string::npos);
  for (const char* row : {"Orvelan/Games/7 - T7.orv,,,gone,2026-12-18T09:00:05.000Z,0\r\n",
                          "Orvelan/Games/8 - T8.orv,,,on the site,,0\r\n",
                          "Orvelan/Games/13 - T13.orv,,,on the site,,2\r\n"}) {
    EXPECT_NE(csv.find(row), std::string::npos) << row;
  }
}

// Before the script is ready (a probe run before its data is read) no pager
// shows, so no control shows that does nothing, and the rows written show
// only when they are the view asked for; once it is ready the view the
// address asks for shows, rows and pagers:
// "ROWS PAGERS_SHOWN|ROWS PAGERS_SHOWN FIRST_ROW".
TEST_F(CataloguePage, ThePagerAndAViewNamedInTheAddressShowOnceTheScriptIsReady) {
  const std::string state = R"(
function state() {
  var pagers = Array.prototype.filter.call(document.querySelectorAll('.pager'), function (p) {
    return p.getClientRects().length > 0;
  });
  return getComputedStyle(document.querySelector('#entries tbody')).visibility + ' ' + pagers.length;
}
)";
  static const struct {
    const char* fragment;
    const char* seen;
  } cases[] = {
      {"", "visible 0|visible 2 1"},
      {"#sort=-number&page=2", "hidden 0|visible 2 51"},
  };
  for (const auto& c : cases) {
    WriteProbePage(state + "report(early + '|' + state() + ' ' + "
                           "document.querySelector('#entries tbody td.n').textContent);",
                   state + "var early = state();");
    const std::string dom =
        Browse("probe.html", c.fragment, {"--virtual-time-budget=5000", "--dump-dom"}).out;
    EXPECT_EQ(Between(dom, "<html", "data-probe=\"", "\""), c.seen) << c.fragment;
  }
}

// On a wide screen (charts beside the entries, open): reports whether Tab
// reaches the first entry before the first chart bar and in how many steps
// from the filter box; then presses page 2 of the pager below the rows and
// First of the one above, reporting after each which pager holds the focus and
// on what: "ENTRY_FIRST STEPS|below:2|above:1".
TEST_F(CataloguePage, TabReachesTheEntriesBeforeTheChartsAndFocusStaysOnThePager) {
  const char probe[] = R"(
var focusable = Array.prototype.filter.call(
    document.querySelectorAll('a[href], button:not(:disabled), input, summary'), function (e) {
      return e.getClientRects().length > 0 && e.tabIndex >= 0;
    });
var box = focusable.indexOf(document.getElementById('q'));
var entry = focusable.indexOf(document.querySelector('#entries tbody a'));
var bar = focusable.indexOf(document.querySelector('.chart a[href]'));
var seen = [(entry < bar ? 'entries-first' : 'charts-first') + ' ' + (entry - box)];
var pagers = document.querySelectorAll('.pager');
function focused() {
  var pager = document.activeElement.closest('.pager');
  return (pager === pagers[0] ? 'above' : pager === pagers[1] ? 'below' : 'none') + ':' +
      (document.activeElement.getAttribute('data-go') || document.activeElement.tagName);
}
function press(control) { control.focus(); control.click(); seen.push(focused()); }
press(pagers[1].querySelector('[data-go="2"]'));
press(pagers[0].querySelector('[data-go="first"]'));
report(seen.join('|'));
)";
  const std::string report = Probe(probe, "", std::pair{1280, 800});
  std::istringstream seen(report);
  std::string order, below, above;
  std::getline(seen, order, '|');
  std::getline(seen, below, '|');
  std::getline(seen, above, '|');
  std::string first;
  int steps = 99;
  std::istringstream(order) >> first >> steps;
  EXPECT_EQ(first, "entries-first");
  EXPECT_LE(steps, 16) << "Tab presses from the filter box";
  EXPECT_EQ(below, "below:2") << report;
  // First now leads nowhere: the focus is on the page shown.
  EXPECT_EQ(above, "above:1");
}

// axe-core (tests/npm) finds no violation in the page of a refreshed archive
// on a phone and on a desktop, with a filter applied and with none.
TEST_F(CataloguePage, AxeFindsNoViolationOnAPhoneOrADesktop) {
  RecordRefreshes();
  const std::optional<std::string> axe =
      ReadFileBytes(std::string(SOURCE_DIR) + "/tests/npm/node_modules/axe-core/axe.min.js");
  ASSERT_TRUE(axe) << "no axe-core in tests/npm: run scripts/install-deps tests";
  const std::string probe = *axe + R"(
document.querySelectorAll('details').forEach(function (d) { d.open = true; });
axe.run(document).then(function (result) {
  report(result.violations.map(function (v) {
    return v.id + ':' + v.nodes.map(function (n) { return n.target.join(' '); }).join(',');
  }).join(' ') || 'none');
}, function (error) { report('axe failed: ' + error); });
)";
  for (const char* fragment : {"", "#history=changed&q=entry"}) {
    EXPECT_EQ(ProbeFrames(probe, fragment, {{390, 844}, {1280, 800}}), "none|none") << fragment;
  }
}

// Exactly one page of matches says how many, without a place, and hides the
// pager; one more shows it.
TEST_F(CataloguePage, OnePageOfMatchesHidesThePager) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = 160; n <= 260; ++n) {
    files.push_back({"Orvelan/Hundred/" + std::to_string(n) + " - h.orv",
                     std::string("; Date: ") + (n == 260 ? "2004" : "2003") + "\r\n"});
  }
  AddFiles(files);
  static const struct {
    const char* fragment;
    const char* status;
    size_t hidden_pagers;
  } cases[] = {
      {"#category=Hundred&year=2003", "Showing 100 matching entries (252 in all)<", 2},
      {"#category=Hundred", "Showing 1\u2013100 of 101 matching entries (252 in all)<", 0},
  };
  for (const auto& c : cases) {
    const std::string dom = Dom(c.fragment);
    EXPECT_NE(dom.find(c.status), std::string::npos) << c.fragment;
    std::smatch pager;
    size_t hidden = 0;
    for (std::string rest = dom; std::regex_search(rest, pager, std::regex("<nav class=\"pager\"[^>]*>"));
         rest = pager.suffix()) {
      hidden += pager.str().find(" hidden") != std::string::npos;
    }
    EXPECT_EQ(hidden, c.hidden_pagers) << c.fragment;
  }
}

// Clear the search, in the row shown when nothing matches, empties the box and
// shows every entry: "BOX|STATUS ROWS".
TEST_F(CataloguePage, ClearTheSearchShowsEveryEntry) {
  const char probe[] = R"(
addEventListener('hashchange', function () {
  report(document.getElementById('q').value + '|' + document.getElementById('status').textContent +
         ' ' + document.querySelector('#entries').tBodies[0].rows.length);
});
document.querySelector('td.nothing [data-clear]').click();
)";
  EXPECT_EQ(Probe(probe, "#q=no%20such%20entry&category=Games"),
            "|Showing 1\u2013100 of 151 entries 100");
}

// A page past the last shows the last, and the address names the page shown.
TEST_F(CataloguePage, APagePastTheLastIsTheLastInTheAddressToo) {
  EXPECT_EQ(Probe("report(location.hash);", "#sort=-number&page=999"), "#sort=-number&page=2");
}

// An untitled entry's link, as the script makes it, reads as its file name
// decoded.
TEST_F(CataloguePage, AnUntitledEntryReadsAsItsFileName) {
  const std::string rows = Between(Dom("#category=Math"), "id=\"entries\"", "<tbody>", "</tbody>");
  EXPECT_NE(rows.find("class=\"untitled\">151 - .orv</a>"), std::string::npos) << rows;
}

}  // namespace
