/*
 * Builds the HTML of the catalogue's bar charts as strings and keeps no state between calls.
 * BarChart scales each bar against the largest count, writes numbers through GroupedCount and
 * takes link targets from FilterLink.
 */
#include "catalogue/chart.h"

#include <algorithm>

#include "catalogue/escape.h"

std::string GroupedCount(size_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits is still to come: 30000 gets one at i = 2.
    // The i > 0 test keeps 300 from becoming ",300".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string FilterLink(const std::string& key, const Text& value) {
  return "#" + key + "=" + UrlPath(ToUtf8(value));
}

std::string BarChart(const std::vector<ChartBar>& bars, const std::string& key,
                     const std::string& name) {
  if (bars.empty()) return "";
  // Starting at 1 avoids a division by zero when every count is 0.
  size_t most = 1;
  for (const ChartBar& bar : bars) most = std::max(most, bar.count);
  std::string html = "<ol class=\"chart\" aria-label=\"" + name + "\">";
  for (const ChartBar& bar : bars) {
    // The bar's length in tenths of a percent of the longest; a sliver at least.
    const size_t tenths = std::max<size_t>(bar.count > 0 ? 5 : 0, bar.count * 1000 / most);
    const std::string label = HtmlText(bar.label);
    const std::string title = " title=\"" + label + ": " + GroupedCount(bar.count) + "\">";
    // With a longest bar of 3000, a count of 1000 gives 333 tenths, "33.3%"; a count of 1 gives 0,
    // raised to 5, "0.5%".
    const std::string inner = "<span class=\"label\">" + label +
                              "</span><span class=\"bar\"><span style=\"width:" +
                              std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                              "%\"></span></span><span class=\"count\">" +
                              GroupedCount(bar.count) + "</span>";
    if (bar.count == 0) {
      html += "<li><span" + title + inner + "</span></li>";
    } else {
      html += "<li><a data-href=\"" + FilterLink(key, bar.value) + "\" data-filter=\"" + key + "\"" +
              title + inner + "</a></li>";
    }
  }
  return html + "</ol>";
}
