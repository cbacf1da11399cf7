#pragma once

#include "archive/output_file.h"
#include "catalogue/archive_scan.h"
#include "catalogue/entry_records.h"

// Writes the catalogue as RFC 4180 CSV in UTF-8: a header row, then one row
// per entry in catalogue order, each record ended by CR LF. The columns after
// the path are what the archive's records say of the entry's file and of the
// entry (empty where they say nothing) and are written as they stand: sha256,
// fetched, status ("on the site", or "gone" while the entry is gone from the
// site), gone_since (when a refresh found it gone) and earlier_versions (how
// many the history holds). A text from the site that a spreadsheet would run
// as a formula starts with an apostrophe.
void WriteCsv(const ArchiveCatalogue& catalogue, const CatalogueRecords& records,
              OutputFile& out);
