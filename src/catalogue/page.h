#pragma once

#include "catalogue/archive_scan.h"
#include "catalogue/output_file.h"

// Writes the catalogue page: one self-contained HTML file (nothing fetched)
// with the counts per language and category, charts per category and per
// year, and a table of every entry whose links are relative to the archive
// root. Without script the whole table shows; the page's script adds the
// filter (kept in the address as #q=...), sorting (#sort=...) and pages of rows.
void WritePage(const ArchiveCatalogue& catalogue, OutputFile& out);
