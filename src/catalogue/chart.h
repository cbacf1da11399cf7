#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/text.h"

// One bar of a chart: its label (a text from the archive) and its count.
struct ChartBar {
  Text label;
  size_t count = 0;
};

// An inline SVG bar chart, one horizontal bar per item in the given order,
// each labelled with its text (cut to a few dozen characters, the whole text
// in a tooltip) and its count. `name` (HTML, already escaped) is its
// accessible name. Empty for no bars.
std::string BarChart(const std::vector<ChartBar>& bars, const std::string& name);
