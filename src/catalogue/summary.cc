/*
 * Counts the entries by language, category and year in one pass, with DateYear reading the year
 * from each Date value.
 */
#include "catalogue/summary.h"

#include "archive/layout.h"

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

std::optional<int> DateYear(const Text& date) {
  size_t i = 0;
  while (i < date.size()) {
    if (!IsDigit(date[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < date.size() && IsDigit(date[end])) ++end;
    if (end - i == 4) {
      const int year = ParseInt(date.substr(i, 4));
      if (year >= 1900 && year <= 2099) return year;
      // The search ends here: "0042, 2019" gives none, not 2019.
      return std::nullopt;
    }
    // A run of another length is skipped whole, so "20190412" does not give 2019.
    i = end;
  }
  return std::nullopt;
}

CatalogueSummary Summarise(const ArchiveCatalogue& catalogue) {
  CatalogueSummary summary;
  for (const CatalogueEntry& e : catalogue.entries) {
    // Any directory other than the one for orv counts under index 1.
    const size_t language = e.language == FindLanguage(u"orv")->directory ? 0 : 1;
    ++summary.per_language[language];
    ++summary.per_category[e.category][language];
    if (std::optional<int> year = DateYear(e.head.date)) {
      ++summary.per_year[*year];
    } else {
      ++summary.without_year;
    }
  }
  return summary;
}
