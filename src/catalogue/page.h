#pragma once

#include <string>

#include "catalogue/archive_scan.h"
#include "archive/output_file.h"

// Writes the catalogue page: one self-contained HTML file (nothing fetched)
// with a filter, a table of every entry whose links are relative to the
// archive root, and the counts per language and category with charts per
// category and per year, whose bars and rows show their entries. Without
// script the whole table shows; the page's script adds the filter, the
// choices from the charts and sorting, all kept in the address
// (#q=...&category=...&year=...&sort=...&page=...), and pages of rows; the
// charts count the rows the words typed and the other choices leave.
// `written` is the time the catalogue is written (RFC 3339, UTC), shown with
// a link to catalogue.csv beside the entry count.
void WritePage(const ArchiveCatalogue& catalogue, const std::string& written, OutputFile& out);
