#pragma once

#include "catalogue/archive_scan.h"
#include "catalogue/output_file.h"

// Writes the catalogue as RFC 4180 CSV in UTF-8: a header row, then one row
// per entry in catalogue order, each record ended by CR LF.
void WriteCsv(const ArchiveCatalogue& catalogue, OutputFile& out);
