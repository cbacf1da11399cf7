#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/text.h"

// One bar of a chart: its label and the value its entries have (texts from
// the archive), and its count.
struct ChartBar {
  Text label;
  Text value;
  size_t count = 0;
};

// A count as the page writes it, its thousands grouped: "30,000".
std::string GroupedCount(size_t n);

// The address fragment of the page's view of the entries whose `key` (category
// or year) is `value`: "#key=value", the value percent-encoded.
std::string FilterLink(const std::string& key, const Text& value);

// A bar chart of the entries per `key` as an HTML list, one row per bar in the
// given order, each labelled with its text (the whole text in a tooltip) and
// its count; each bar of entries is a link the page's script points at the
// view of its entries (FilterLink, in data-href, with data-filter="key"):
// without script, a bar is text. `name` (HTML, already escaped) is its accessible
// name. Empty for no bars.
std::string BarChart(const std::vector<ChartBar>& bars, const std::string& key,
                     const std::string& name);
