#include "catalogue/page.h"

#include <array>
#include <string>
#include <string_view>

#include "archive/layout.h"
#include "catalogue/chart.h"
#include "catalogue/escape.h"
#include "catalogue/summary.h"

namespace {

const char kStyle[] = R"(
body{font:16px/1.45 system-ui,sans-serif;color:#111;background:#fff;margin:0 auto;max-width:90rem;padding:0 1rem 2rem}
h1{font-size:1.6rem;margin:1rem 0 .25rem}h2{font-size:1.25rem;margin:1.5rem 0 .5rem}
table{border-collapse:collapse}th,td{text-align:left;vertical-align:top;padding:.2rem .5rem;border-bottom:1px solid #ddd}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
.charts{display:flex;flex-wrap:wrap;gap:1.5rem}.charts figure{margin:0;flex:1 1 24rem;max-width:40rem}
figcaption{font-weight:bold;margin-bottom:.25rem}svg.chart{max-width:100%;height:auto}
svg text{font-size:13px;fill:#222}.bar{fill:#3b6ea5}
.scroll{overflow-x:auto}.entries{width:100%}.entries td:nth-child(4){white-space:nowrap}.entries td:nth-child(2),.entries td:nth-child(8){overflow-wrap:anywhere;min-width:12rem}
form{display:flex;flex-wrap:wrap;gap:.5rem;align-items:center;margin:.5rem 0}
input[type=search]{font:inherit;padding:.3rem .5rem;flex:1 1 16rem;max-width:32rem}
th button{font:inherit;font-weight:bold;background:none;border:0;padding:0;color:inherit;cursor:pointer;text-align:left}
th[aria-sort=ascending] button::after{content:" \25B2"}th[aria-sort=descending] button::after{content:" \25BC"}
#pager{display:flex;gap:.5rem;align-items:center;margin:.5rem 0}#pager[hidden]{display:none}
@media (max-width:40rem){body{padding:0 .5rem 1rem}
.entries thead tr{display:flex;flex-wrap:wrap;gap:.25rem .75rem}.entries th{border:0;padding:0}
.entries tbody tr{display:block;padding:.4rem 0;border-bottom:1px solid #ccc}
.entries td{display:inline;border:0;padding:0}.entries td:first-child{font-weight:bold;margin-right:.4em}.entries td:nth-child(n+3)::before{content:" \B7 "}
.entries td:nth-child(8){display:block;min-width:0}.entries td:nth-child(8)::before{content:""}}
@media print{form,#pager{display:none}.scroll{overflow:visible}a{color:inherit;text-decoration:none}
body{max-width:none;font-size:10pt}thead{display:table-header-group}tr{break-inside:avoid}}
)";

const char kScript[] = R"(
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('entry-data').textContent);
  var table = document.getElementById('entries');
  var body = table.tBodies[0];
  var box = document.getElementById('q');
  var form = document.getElementById('find');
  var status = document.getElementById('status');
  var pager = document.getElementById('pager');
  var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
  var names = heads.map(function (th) { return th.getAttribute('data-key'); });
  var PAGE = 100, LINK = 1, HREF = 8;
  var texts = data.map(function (row) { return row.slice(0, HREF).join('\t').toLowerCase(); });
  var all = data.map(function (row, i) { return i; });
  var order = all, matches = all, page = 0;
  var sorted = { column: -1, descending: false };
  var keys = [];

  function key(column) {
    if (!keys[column]) {
      keys[column] = data.map(function (row) {
        var text = row[column];
        if (names[column] !== 'number') return text.toLowerCase();
        return /^[0-9]{1,9}$/.test(text) ? Number(text) : Infinity;
      });
    }
    return keys[column];
  }

  function sortBy(column, descending) {
    sorted = { column: column, descending: descending };
    heads.forEach(function (th, c) {
      if (c === column) th.setAttribute('aria-sort', descending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    });
    if (column < 0) { order = all; return; }
    var k = key(column), sign = descending ? -1 : 1;
    order = all.slice().sort(function (a, b) {
      return k[a] < k[b] ? -sign : k[a] > k[b] ? sign : a - b;
    });
  }

  function filter(query) {
    var terms = query.toLowerCase().split(/\s+/).filter(Boolean);
    matches = !terms.length ? order : order.filter(function (i) {
      var text = texts[i];
      for (var t = 0; t < terms.length; t++) if (text.indexOf(terms[t]) < 0) return false;
      return true;
    });
    page = 0;
  }

  function row(values) {
    var tr = document.createElement('tr');
    for (var c = 0; c < HREF; c++) {
      var td = tr.insertCell();
      if (c === 0) td.className = 'n';
      if (c === LINK) {
        var a = document.createElement('a');
        a.setAttribute('href', values[HREF]);
        a.textContent = values[c];
        td.appendChild(a);
      } else {
        td.textContent = values[c];
      }
    }
    return tr;
  }

  function render(every) {
    var first = every ? 0 : page * PAGE;
    var last = every ? matches.length : Math.min(matches.length, first + PAGE);
    var fresh = document.createElement('tbody');
    for (var i = first; i < last; i++) fresh.appendChild(row(data[matches[i]]));
    table.replaceChild(fresh, body);
    body = fresh;
    var shown = matches.length ? (first + 1) + '\u2013' + last + ' of ' : '0 of ';
    status.textContent = 'Showing ' + shown + matches.length +
        (matches.length === data.length ? ' entries' : ' matching entries (' + data.length + ' in all)');
    status.setAttribute('data-matches', matches.length);
    pager.hidden = matches.length <= PAGE;
    pager.querySelector('[data-step="-1"]').disabled = page === 0;
    pager.querySelector('[data-step="1"]').disabled = last >= matches.length;
  }

  function apply() {
    var started = performance.now();
    filter(box.value);
    render(false);
    table.setAttribute('data-filter-ms', (performance.now() - started).toFixed(1));
  }

  function remember() {
    var parts = [];
    if (box.value) parts.push('q=' + encodeURIComponent(box.value));
    if (sorted.column >= 0) parts.push('sort=' + (sorted.descending ? '-' : '') + names[sorted.column]);
    history.replaceState(null, '', location.href.split('#')[0] + (parts.length ? '#' + parts.join('&') : ''));
  }

  function readAddress() {
    var params = new URLSearchParams(location.hash.slice(1));
    box.value = params.get('q') || '';
    var sort = params.get('sort') || '';
    var descending = sort.charAt(0) === '-';
    sortBy(names.indexOf(descending ? sort.slice(1) : sort), descending);
    apply();
  }

  heads.forEach(function (th, column) {
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = th.textContent;
    button.title = 'Sort by ' + th.textContent;
    button.addEventListener('click', function () {
      sortBy(column, sorted.column === column && !sorted.descending);
      apply();
      remember();
    });
    th.replaceChildren(button);
  });
  box.addEventListener('input', function () { apply(); remember(); });
  form.addEventListener('submit', function (event) { event.preventDefault(); });
  pager.addEventListener('click', function (event) {
    var step = Number(event.target.getAttribute('data-step'));
    if (!step) return;
    page += step;
    render(false);
    table.scrollIntoView();
  });
  window.addEventListener('hashchange', readAddress);
  window.addEventListener('beforeprint', function () { render(true); });
  window.addEventListener('afterprint', function () { render(false); });
  readAddress();
  form.hidden = false;
  document.getElementById('entries-view').hidden = false;
  document.documentElement.setAttribute('data-first-rows-ms', performance.now().toFixed(0));
})();
)";

std::string Count(size_t n) { return std::to_string(n); }

// The counts per category and language, with a total row.
std::string CountsTable(const CatalogueSummary& summary, const Text& first, const Text& second) {
  std::string html = "<table class=\"counts\"><thead><tr><th scope=\"col\">Category</th>"
                     "<th scope=\"col\" class=\"n\">" + HtmlText(first) +
                     "</th><th scope=\"col\" class=\"n\">" + HtmlText(second) +
                     "</th><th scope=\"col\" class=\"n\">All</th></tr></thead><tbody>";
  for (const auto& [category, counts] : summary.per_category) {
    html += "<tr><th scope=\"row\">" + HtmlText(category.empty() ? u"(none)" : category) +
            "</th><td class=\"n\">" + Count(counts[0]) + "</td><td class=\"n\">" +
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
    categories.push_back({category.empty() ? u"(none)" : category, counts[0] + counts[1]});
  }
  std::vector<ChartBar> years;
  if (!summary.per_year.empty()) {
    const int first = summary.per_year.begin()->first;
    const int last = summary.per_year.rbegin()->first;
    for (int year = first; year <= last; ++year) {
      const auto found = summary.per_year.find(year);
      if (found == summary.per_year.end() && last - first >= 40) continue;
      years.push_back({DecimalText(year), found == summary.per_year.end() ? 0 : found->second});
    }
  }
  std::string html = "<div class=\"charts\"><figure><figcaption>Entries per category</figcaption>" +
                     BarChart(categories, "Entries per category") +
                     "</figure><figure><figcaption>Entries per year (Date header)</figcaption>" +
                     BarChart(years, "Entries per year");
  if (summary.without_year > 0) {
    html += "<p>" + Count(summary.without_year) + " entries have no year in their Date header.</p>";
  }
  return html + "</figure></div>";
}

// The text an entry's link shows: its title, or its file name when it has none.
Text LinkText(const CatalogueEntry& e) {
  if (!e.head.title.empty()) return e.head.title;
  return FromUtf8(std::string_view(e.path).substr(e.path.rfind('/') + 1));
}

// The values of an entry's table cells, in column order.
std::array<Text, 8> Cells(const CatalogueEntry& e) {
  return {e.number,   LinkText(e), e.head.author, e.head.date, e.category,
          e.language, e.head.warning_block ? u"no" : u"yes", e.head.description};
}

// The whole table as HTML, for a reader without script.
void WriteRows(const ArchiveCatalogue& catalogue, OutputFile& out) {
  std::string row;
  for (const CatalogueEntry& e : catalogue.entries) {
    const std::array<Text, 8> cells = Cells(e);
    row = "<tr><td class=\"n\">" + HtmlText(cells[0]) + "</td><td><a href=\"" + UrlPath(e.path) +
          "\">" + HtmlText(cells[1]) + "</a></td>";
    for (size_t c = 2; c < cells.size(); ++c) row += "<td>" + HtmlText(cells[c]) + "</td>";
    row += "</tr>\n";
    out.Append(row);
  }
}

// The table's rows for the script: a JSON array of the cells and the link of each.
void WriteData(const ArchiveCatalogue& catalogue, OutputFile& out) {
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
    row += ",\"" + UrlPath(e.path) + "\"]";
    out.Append(row);
  }
  out.Append(catalogue.entries.empty() ? "[]" : "]");
}

}  // namespace

void WritePage(const ArchiveCatalogue& catalogue, OutputFile& out) {
  const std::string heads =
      "<th scope=\"col\" class=\"n\" data-key=\"number\">No.</th>"
      "<th scope=\"col\" data-key=\"title\">Title</th>"
      "<th scope=\"col\" data-key=\"author\">Author</th>"
      "<th scope=\"col\" data-key=\"date\">Date</th>"
      "<th scope=\"col\" data-key=\"category\">Category</th>"
      "<th scope=\"col\" data-key=\"language\">Language</th>"
      "<th scope=\"col\" data-key=\"pd\">Public domain</th>"
      "<th scope=\"col\" data-key=\"description\">Description</th>";
  const CatalogueSummary summary = Summarise(catalogue);
  const Text first = FindLanguage(u"orv")->directory;
  const Text second = FindLanguage(u"tsq")->directory;
  const size_t entries = catalogue.entries.size();
  out.Append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>Code archive catalogue</title>\n<style>");
  out.Append(kStyle);
  out.Append("</style>\n</head>\n<body>\n<header><h1>Code archive catalogue</h1>\n<p>" +
             Count(entries) + " entries: " + HtmlText(first) + " " +
             Count(summary.per_language[0]) + ", " + HtmlText(second) + " " +
             Count(summary.per_language[1]) + ".</p></header>\n<main>\n"
             "<section aria-labelledby=\"holds\"><h2 id=\"holds\">What the archive holds</h2>\n" +
             Charts(summary) + "\n<div class=\"scroll\">" + CountsTable(summary, first, second) +
             "</div>\n</section>\n<section aria-labelledby=\"list\"><h2 id=\"list\">Entries</h2>\n"
             "<form id=\"find\" role=\"search\" hidden><label for=\"q\">Filter</label> "
             "<input type=\"search\" id=\"q\" name=\"q\" autocomplete=\"off\" "
             "placeholder=\"author, title, year, category\u2026\"> "
             "<output id=\"status\" for=\"q\">" + Count(entries) + " entries</output></form>\n"
             "<nav id=\"pager\" aria-label=\"Pages\" hidden><button type=\"button\" data-step=\"-1\">"
             "Previous</button><button type=\"button\" data-step=\"1\">Next</button></nav>\n"
             "<div id=\"entries-view\" class=\"scroll\" hidden><table id=\"entries\" class=\"entries\">"
             "<thead><tr>" + heads + "</tr></thead><tbody></tbody></table></div>\n"
             "<noscript><div class=\"scroll\"><table class=\"entries\"><thead><tr>" + heads +
             "</tr></thead>\n<tbody>\n");
  WriteRows(catalogue, out);
  out.Append("</tbody></table></div></noscript>\n</section>\n</main>\n"
             "<script type=\"application/json\" id=\"entry-data\">");
  WriteData(catalogue, out);
  out.Append("</script>\n<script>");
  out.Append(kScript);
  out.Append("</script>\n</body>\n</html>\n");
}
