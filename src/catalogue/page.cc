#include "catalogue/page.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>

#include "archive/layout.h"
#include "catalogue/chart.h"
#include "catalogue/escape.h"
#include "catalogue/summary.h"

namespace {

// The page's style and script, kept in page.css and page.js.
const char kStyle[] =
#include "catalogue/page_css.inc"
    ;
const char kScript[] =
#include "catalogue/page_js.inc"
    ;

std::string Count(size_t n) { return GroupedCount(n); }

// The pager, above and below the rows (`where` names it apart: "above" or
// "below"): first, previous, the numbers around the page shown (the script
// adds them), next, last and the page number to type, of `pages`. Shown by
// the script once it is ready, when the rows do not fit on one page.
std::string Pager(size_t pages, const char* where) {
  const std::string last = std::to_string(pages);
  return "<nav class=\"pager\" aria-label=\"Pages " + std::string(where) +
         " the entries\" hidden><button type=\"button\" data-go=\"first\" "
         "disabled>\u00ab First</button><button type=\"button\" data-go=\"previous\" disabled>"
         "\u2039 Previous</button><span class=\"numbers\"></span><button type=\"button\" "
         "data-go=\"next\">Next \u203a</button><button type=\"button\" data-go=\"last\">Last "
         "\u00bb</button><label>Page <input type=\"number\" min=\"1\" max=\"" + last +
         "\" value=\"1\" inputmode=\"numeric\"> of <span class=\"pages\">" + last +
         "</span></label></nav>\n";
}

// Rows shown at a time; the script's page is as long.
constexpr size_t kPageRows = 100;

// Run in the page's head, before anything is drawn: marks the document as run
// by script, so the style shows the filter and the first rows at once, and
// keeps the first rows out of sight when the address asks for another view,
// until the script shows it. The pager shows once the script is ready.
const char kStartScript[] =
    "<script>document.documentElement.className = location.hash.length > 1 ? 'script pending' : "
    "'script';</script>\n";

// Run once the first rows are read: notes the start of the frame that draws
// them, for the page to tell when its first rows were drawn.
const char kRowsDrawnScript[] =
    "<script>requestAnimationFrame(function (t) { "
    "document.documentElement.setAttribute('data-first-rows-ms', t.toFixed(0)); });</script>\n";

// Run right after the counts and charts are read: beside the entries, on a
// wide screen, they are open from the first frame.
const char kOpenHoldsScript[] =
    "<script>if (matchMedia('(min-width: 80rem)').matches) "
    "document.getElementById('holds').open = true;</script>\n";

// The label a category shows: its directories, or "(none)" directly in the
// language directory.
Text CategoryLabel(const Text& category) { return category.empty() ? u"(none)" : category; }

// The counts per category and language, with a total row; each category a
// link the script points at the view of its entries (without script, text).
std::string CountsTable(const CatalogueSummary& summary, const Text& first, const Text& second) {
  std::string html = "<table class=\"counts\"><thead><tr><th scope=\"col\">Category</th>"
                     "<th scope=\"col\" class=\"n\">" + HtmlText(first) +
                     "</th><th scope=\"col\" class=\"n\">" + HtmlText(second) +
                     "</th><th scope=\"col\" class=\"n\">All</th></tr></thead><tbody>";
  for (const auto& [category, counts] : summary.per_category) {
    html += "<tr><th scope=\"row\"><a data-href=\"" + FilterLink("category", category) +
            "\" data-filter=\"category\">" + HtmlText(CategoryLabel(category)) +
            "</a></th><td class=\"n\">" + Count(counts[0]) + "</td><td class=\"n\">" +
            Count(counts[1]) + "</td><td class=\"n\">" + Count(counts[0] + counts[1]) +
            "</td></tr>";
  }
  const auto& per_language = summary.per_language;
  html += "</tbody><tfoot><tr><th scope=\"row\">All</th><td class=\"n\">" +
          Count(per_language[0]) + "</td><td class=\"n\">" + Count(per_language[1]) +
          "</td><td class=\"n\">" + Count(per_language[0] + per_language[1]) +
          "</td></tr></tfoot></table>";
  return html;
}

std::string Charts(const CatalogueSummary& summary) {
  std::vector<ChartBar> categories;
  for (const auto& [category, counts] : summary.per_category) {
    categories.push_back({CategoryLabel(category), category, counts[0] + counts[1]});
  }
  std::vector<ChartBar> years;
  if (!summary.per_year.empty()) {
    const int first = summary.per_year.begin()->first;
    const int last = summary.per_year.rbegin()->first;
    for (int year = first; year <= last; ++year) {
      const auto found = summary.per_year.find(year);
      if (found == summary.per_year.end() && last - first >= 40) continue;
      years.push_back({DecimalText(year), DecimalText(year),
                       found == summary.per_year.end() ? 0 : found->second});
    }
  }
  std::string html = "<figure><figcaption>Entries per category</figcaption>" +
                     BarChart(categories, "category", "Entries per category") +
                     "</figure><figure><figcaption>Entries per year (Date header)</figcaption>" +
                     BarChart(years, "year", "Entries per year");
  if (summary.without_year > 0) {
    html += "<p><a data-href=\"" + FilterLink("year", u"none") +
            "\" data-filter=\"year\">Entries with no year in their Date header: <span "
            "class=\"count\">" + Count(summary.without_year) + "</span></a></p>";
  }
  return html + "</figure>";
}

// What the archive holds, in a sentence or two: the entries per language, how
// many have no header line, and the files that could not be read.
std::string Summary(const ArchiveCatalogue& catalogue, const CatalogueSummary& summary,
                    const Text& first, const Text& second) {
  std::string html = "<p>" + Count(catalogue.entries.size()) + " entries: " + HtmlText(first) +
                     " " + Count(summary.per_language[0]) + ", " + HtmlText(second) + " " +
                     Count(summary.per_language[1]) + ".";
  if (catalogue.without_header > 0) {
    html += " " + Count(catalogue.without_header) +
            (catalogue.without_header == 1 ? " has" : " have") +
            " no header line: the number, category, language, size and path come from the "
            "file's name and place.";
  }
  if (catalogue.unreadable > 0) {
    html += " " + Count(catalogue.unreadable) + " unreadable " +
            (catalogue.unreadable == 1 ? "file is" : "files are") + " not listed.";
  }
  return html + "</p>";
}

// The text an entry's link shows: its title, or its file name when it has none.
Text LinkText(const CatalogueEntry& e) {
  if (!e.head.title.empty()) return e.head.title;
  return FromUtf8(std::string_view(e.path).substr(e.path.rfind('/') + 1));
}

// The values of an entry's table cells, in column order; the title is empty
// when the entry has none.
std::array<Text, 8> Cells(const CatalogueEntry& e) {
  return {e.number,   e.head.title, e.head.author, e.head.date, e.category,
          e.language, e.head.warning_block ? u"no" : u"yes", e.head.description};
}

// The day of a recorded time ("2026-12-18T09:11:45.123Z": "2026-12-18").
std::string Day(const std::string& time) { return time.substr(0, 10); }

// An earlier version's link text: the day and minute it was replaced (UTC).
std::string VersionText(const EarlierVersion& version) {
  if (version.superseded.size() < 16) return version.superseded;
  return version.superseded.substr(0, 10) + " " + version.superseded.substr(11, 5);
}

std::string VersionsSummary(size_t versions) {
  return Count(versions) + (versions == 1 ? " earlier version" : " earlier versions");
}

// The days on which a refresh changed, moved or found gone the entry, in order.
std::set<std::string> RefreshDays(const EntryHistory& history, const RecordedFile& file) {
  std::set<std::string> days;
  for (const EarlierVersion& version : history.earlier) days.insert(Day(version.superseded));
  for (const std::string& gone : history.found_gone) days.insert(Day(gone));
  if (!file.moved.empty()) days.insert(Day(file.moved));
  return days;
}

// What the refreshes found, after an entry's link: the mark of an entry gone
// from the site, and its earlier versions, each linked to its file in the
// history. The script writes the same.
std::string HistoryMarks(const EntryHistory& history) {
  std::string html;
  if (!history.gone_since.empty()) {
    html += " <span class=\"gone\">gone since " + Day(history.gone_since) + "</span>";
  }
  if (!history.earlier.empty()) {
    html += "<details class=\"versions\"><summary>" + VersionsSummary(history.earlier.size()) +
            "</summary><ol>";
    for (const EarlierVersion& version : history.earlier) {
      html += "<li><a href=\"" + UrlPath(version.path) + "\">" + VersionText(version) +
              "</a></li>";
    }
    html += "</ol></details>";
  }
  return html;
}

// The rows of the first `count` entries as HTML; an untitled entry's link
// shows its file name.
void WriteRows(const ArchiveCatalogue& catalogue, const CatalogueRecords& records, size_t count,
               OutputFile& out) {
  std::string row;
  for (size_t i = 0; i < count && i < catalogue.entries.size(); ++i) {
    const CatalogueEntry& e = catalogue.entries[i];
    const std::array<Text, 8> cells = Cells(e);
    row = "<tr><td class=\"n\">" + HtmlText(cells[0]) + "</td><td><a href=\"" + UrlPath(e.path) +
          (cells[1].empty() ? "\" class=\"untitled\">" : "\">") + HtmlText(LinkText(e)) +
          "</a>" + HistoryMarks(HistoryOf(records, e.number)) + "</td>";
    for (size_t c = 2; c < cells.size(); ++c) row += "<td>" + HtmlText(cells[c]) + "</td>";
    row += "</tr>\n";
    out.Append(row);
  }
}

// The table's rows for the script: a JSON array holding, for each entry, its
// cells, its link and the year of its Date header ("" for none); when the
// refreshes found something of it, then the day it was found gone ("" while
// it is on the site), its earlier versions ([link text, link] each) and the
// days of the refreshes that changed, moved or found it gone.
void WriteData(const ArchiveCatalogue& catalogue, const CatalogueRecords& records,
               OutputFile& out) {
  std::string row;
  const char* separator = "[";
  for (const CatalogueEntry& e : catalogue.entries) {
    row = separator;
    separator = ",\n";
    const char* cell_separator = "[";
    for (const Text& cell : Cells(e)) {
      row += cell_separator;
      row += JsonString(cell);
      cell_separator = ",";
    }
    const std::optional<int> year = DateYear(e.head.date);
    row += ",\"" + UrlPath(e.path) + "\",\"" + (year ? std::to_string(*year) : "") + "\"";
    const EntryHistory& history = HistoryOf(records, e.number);
    const std::set<std::string> days = RefreshDays(history, FileRecordOf(records, e.path));
    if (!days.empty()) {
      row += ",\"" + (history.gone_since.empty() ? "" : Day(history.gone_since)) + "\",[";
      for (const EarlierVersion& version : history.earlier) {
        row += (&version == &history.earlier.front() ? "[\"" : ",[\"") + VersionText(version) +
               "\",\"" + UrlPath(version.path) + "\"]";
      }
      row += "],[";
      for (const std::string& day : days) row += (day == *days.begin() ? "\"" : ",\"") + day + "\"";
      row += "]";
    }
    row += "]";
    out.Append(row);
  }
  out.Append(catalogue.entries.empty() ? "[]" : "]");
}

// What the refreshes found, beside the charts: the entries gone from the site,
// those with earlier versions, and per refresh (by its day, the latest first)
// the entries it changed, moved and found gone; each a link the script points
// at the view of those entries (without script, text). Empty when no refresh
// found anything.
std::string Refreshes(const ArchiveCatalogue& catalogue, const CatalogueRecords& records) {
  size_t gone = 0, changed = 0;
  struct Found {
    size_t changed = 0, moved = 0, gone = 0;
  };
  std::map<std::string, Found, std::greater<>> days;
  for (const CatalogueEntry& e : catalogue.entries) {
    const EntryHistory& history = HistoryOf(records, e.number);
    const RecordedFile& file = FileRecordOf(records, e.path);
    if (!history.gone_since.empty()) ++gone;
    if (!history.earlier.empty()) ++changed;
    std::set<std::string> changed_on, gone_on;
    for (const EarlierVersion& version : history.earlier) changed_on.insert(Day(version.superseded));
    for (const std::string& time : history.found_gone) gone_on.insert(Day(time));
    for (const std::string& day : changed_on) ++days[day].changed;
    for (const std::string& day : gone_on) ++days[day].gone;
    if (!file.moved.empty()) ++days[Day(file.moved)].moved;
  }
  if (days.empty()) return "";
  const auto item = [](const std::string& key, const std::string& value, const std::string& text) {
    return "<li><a data-href=\"#" + key + "=" + value + "\" data-filter=\"" + key + "\">" + text +
           "</a></li>";
  };
  std::string html = "<figure class=\"refreshes\"><figcaption>What the refreshes found"
                     "</figcaption><ul>";
  if (gone > 0) html += item("history", "gone", "Gone from the site: " + Count(gone));
  if (changed > 0) html += item("history", "changed", "With earlier versions: " + Count(changed));
  for (const auto& [day, found] : days) {
    html += item("refresh", day,
                 "Refresh of " + day + ": " + Count(found.changed) + " changed, " +
                     Count(found.moved) + " moved, " + Count(found.gone) + " found gone");
  }
  return html + "</ul></figure>";
}

const char kHeads[] =
    "<th scope=\"col\" class=\"n\" data-key=\"number\">No.</th>"
    "<th scope=\"col\" data-key=\"title\">Title</th>"
    "<th scope=\"col\" data-key=\"author\">Author</th>"
    "<th scope=\"col\" data-key=\"date\">Date</th>"
    "<th scope=\"col\" data-key=\"category\">Category</th>"
    "<th scope=\"col\" data-key=\"language\">Language</th>"
    "<th scope=\"col\" data-key=\"pd\">Public domain</th>"
    "<th scope=\"col\" data-key=\"description\">Description</th>";

const char kHead[] =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";

}  // namespace

void WritePage(const ArchiveCatalogue& catalogue, const CatalogueRecords& records,
               const std::string& written, OutputFile& out) {
  const CatalogueSummary summary = Summarise(catalogue);
  const Text first = FindLanguage(u"orv")->directory;
  const Text second = FindLanguage(u"tsq")->directory;
  const size_t entries = catalogue.entries.size();
  const size_t pages = std::max<size_t>(1, (entries + kPageRows - 1) / kPageRows);
  out.Append(std::string(kHead) + "<title>Code archive catalogue</title>\n");
  out.Append(kStartScript);
  out.Append("<style>");
  out.Append(kStyle);
  // The filter comes first, then the entries; the counts and charts follow
  // them, beside them on a wide screen and above them, folded, on a narrow
  // one. The first page of rows is written out for readers without script.
  out.Append("</style>\n</head>\n<body>\n<header><h1>Code archive catalogue</h1></header>\n<main>\n"
             "<form id=\"find\" role=\"search\"><label for=\"q\">Filter</label> "
             "<input type=\"search\" id=\"q\" name=\"q\" autocomplete=\"off\" "
             "placeholder=\"author, title, year, category\u2026\"></form>\n"
             "<p id=\"state\"><output id=\"status\" for=\"q\">" + Count(entries) +
             " entries</output> <span class=\"made\"><a href=\"catalogue.csv\" "
             "title=\"Every entry as CSV, for a spreadsheet\">catalogue.csv</a> \u00b7 written "
             "<time datetime=\"" + written + "\">" + written + "</time></span> "
             "<span id=\"applied\"></span></p>\n"
             "<noscript><p>Without script this page shows the first " + Count(kPageRows) +
             " entries in number order; <a href=\"entries.html\">entries.html</a> lists every "
             "entry on one plain page, and catalogue.csv holds the same rows, to filter and "
             "sort in a spreadsheet.</p></noscript>\n"
             "<div class=\"layout\">\n<section class=\"list\" aria-label=\"Entries\">\n" +
             Pager(pages, "above") +
             "<div id=\"entries-view\"><table id=\"entries\" class=\"entries\">"
             "<thead><tr>" + kHeads + "</tr></thead><tbody>\n");
  WriteRows(catalogue, records, kPageRows, out);
  out.Append("</tbody></table></div>\n");
  out.Append(kRowsDrawnScript);
  out.Append(Pager(pages, "below") +
             "</section>\n<details class=\"holds\" id=\"holds\">"
             "<summary><h2>What the archive holds</h2></summary>\n" +
             Summary(catalogue, summary, first, second) + Refreshes(catalogue, records) +
             Charts(summary) + "\n" + CountsTable(summary, first, second) + "\n</details>\n" +
             kOpenHoldsScript + "</div>\n</main>\n"
             "<script type=\"application/json\" id=\"entry-data\">");
  WriteData(catalogue, records, out);
  out.Append("</script>\n<script>");
  out.Append(kScript);
  out.Append("</script>\n</body>\n</html>\n");
}

void WriteListPage(const ArchiveCatalogue& catalogue, const CatalogueRecords& records,
                   const std::string& written, OutputFile& out) {
  out.Append(std::string(kHead) + "<title>Code archive: every entry</title>\n<style>");
  out.Append(kStyle);
  out.Append("</style>\n</head>\n<body>\n<header><h1>Code archive: every entry</h1></header>\n"
             "<main>\n<p>" + Count(catalogue.entries.size()) + " entries in number order, "
             "written <time datetime=\"" + written + "\">" + written + "</time>; "
             "<a href=\"index.html\">the catalogue</a> filters and sorts them, "
             "<a href=\"catalogue.csv\">catalogue.csv</a> holds them for a spreadsheet.</p>\n"
             "<table class=\"entries\"><thead><tr>" + std::string(kHeads) +
             "</tr></thead>\n<tbody>\n");
  WriteRows(catalogue, records, catalogue.entries.size(), out);
  out.Append("</tbody></table>\n</main>\n</body>\n</html>\n");
}
