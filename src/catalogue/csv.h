#pragma once

#include <string>
#include <unordered_map>

#include "archive/records_index.h"
#include "catalogue/archive_scan.h"
#include "archive/output_file.h"

// Writes the catalogue as RFC 4180 CSV in UTF-8: a header row, then one row
// per entry in catalogue order, each record ended by CR LF. The last two
// columns are what the archive's records say of the entry's file (empty
// where they say nothing) and are written as they stand; a text from the site
// that a spreadsheet would run as a formula starts with an apostrophe.
void WriteCsv(const ArchiveCatalogue& catalogue,
              const std::unordered_map<std::string, RecordedFile>& records, OutputFile& out);
