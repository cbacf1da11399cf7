#pragma once

#include <string>

#include "catalogue/archive_scan.h"
#include "catalogue/entry_records.h"
#include "archive/output_file.h"

// Writes the catalogue page: one self-contained HTML file (nothing fetched)
// with a filter, a table of the entries whose links are relative to the
// archive root, what the refreshes found (per entry: gone from the site since
// when, the earlier versions in the history), and the counts per language and
// category with charts per category and per year, whose bars and rows show
// their entries. The page's script shows a page of rows at a time, filtered
// by the words typed, the choices from the charts, the entries gone or
// changed and the refresh chosen, sorted by any column, all kept in the
// address (#q=...&category=...&year=...&history=gone|changed&refresh=DAY&
// sort=...&page=...); the charts count the rows the words typed and the other
// choices leave. Without script the first page of rows shows, with a link to
// the list page. `written` is the time the catalogue is written (RFC 3339,
// UTC), shown with a link to catalogue.csv beside the entry count.
void WritePage(const ArchiveCatalogue& catalogue, const CatalogueRecords& records,
               const std::string& written, OutputFile& out);

// Writes the list page (entries.html): every entry as a plain table in
// catalogue order, with what the refreshes found, for readers without script.
void WriteListPage(const ArchiveCatalogue& catalogue, const CatalogueRecords& records,
                   const std::string& written, OutputFile& out);
