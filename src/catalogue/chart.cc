#include "catalogue/chart.h"

#include <algorithm>

#include "catalogue/escape.h"

namespace {

constexpr int kWidth = 640;
constexpr int kLabelWidth = 230;
constexpr int kCountWidth = 60;
constexpr int kRowHeight = 20;
constexpr size_t kLabelChars = 32;

}  // namespace

std::string BarChart(const std::vector<ChartBar>& bars, const std::string& name) {
  if (bars.empty()) return "";
  size_t most = 1;
  for (const ChartBar& bar : bars) most = std::max(most, bar.count);
  const int height = static_cast<int>(bars.size()) * kRowHeight;
  std::string svg = "<svg class=\"chart\" role=\"img\" viewBox=\"0 0 " + std::to_string(kWidth) +
                    " " + std::to_string(height) + "\" width=\"" + std::to_string(kWidth) +
                    "\" height=\"" + std::to_string(height) + "\"><title>" + name + "</title>";
  const int room = kWidth - kLabelWidth - kCountWidth;
  int y = 0;
  for (const ChartBar& bar : bars) {
    const Text label =
        bar.label.size() > kLabelChars ? bar.label.substr(0, kLabelChars - 1) + u"\u2026" : bar.label;
    const int length = std::max(bar.count > 0 ? 1 : 0, static_cast<int>(bar.count * room / most));
    const std::string middle = std::to_string(y + kRowHeight / 2);
    svg += "<g><title>" + HtmlText(bar.label) + ": " + std::to_string(bar.count) + "</title>";
    svg += "<text x=\"" + std::to_string(kLabelWidth - 6) + "\" y=\"" + middle +
           "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + HtmlText(label) + "</text>";
    svg += "<rect class=\"bar\" x=\"" + std::to_string(kLabelWidth) + "\" y=\"" +
           std::to_string(y + 3) + "\" width=\"" + std::to_string(length) + "\" height=\"" +
           std::to_string(kRowHeight - 6) + "\"/>";
    svg += "<text x=\"" + std::to_string(kLabelWidth + length + 4) + "\" y=\"" + middle +
           "\" dominant-baseline=\"middle\">" + std::to_string(bar.count) + "</text></g>";
    y += kRowHeight;
  }
  return svg + "</svg>";
}
