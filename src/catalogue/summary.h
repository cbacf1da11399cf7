#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>

#include "catalogue/archive_scan.h"
#include "common/text.h"

// The counts the catalogue page shows above its table.
struct CatalogueSummary {
  // Per language: index 0 Orvelan, 1 Tessaric.
  std::array<size_t, 2> per_language{};
  // Per category (as it is on disk), per language.
  std::map<Text, std::array<size_t, 2>> per_category;
  // Per year of the Date header, and the entries whose Date shows no year.
  std::map<int, size_t> per_year;
  size_t without_year = 0;
};

CatalogueSummary Summarise(const ArchiveCatalogue& catalogue);

// The year a Date header value names: its first run of exactly four digits,
// when that lies between 1900 and 2099; none otherwise.
std::optional<int> DateYear(const Text& date);
