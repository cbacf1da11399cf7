/*
 * Writes one header row and then a row per entry, joining what was read from the entry's file with
 * its file record, found by path, and its history, found by number.
 */
#include "catalogue/csv.h"

#include "catalogue/escape.h"

void WriteCsv(const ArchiveCatalogue& catalogue, const CatalogueRecords& records,
              OutputFile& out) {
  out.Append(
      "Number,Language,Category,ID,Author,Date,Title,Description,Public domain,Size,Path,sha256,"
      "fetched,status,gone_since,earlier_versions\r\n");
  std::string row;
  for (const CatalogueEntry& e : catalogue.entries) {
    row.clear();
    // The order here and in the appends below must match the header row's columns.
    for (const Text* field : {&e.number, &e.language, &e.category, &e.head.id, &e.head.author,
                              &e.head.date, &e.head.title, &e.head.description}) {
      row += CsvSiteField(*field);
      row += ',';
    }
    // The column is the inverse of the flag: a file that opens with the warning block gets "no".
    row += e.head.warning_block ? "no," : "yes,";
    row += std::to_string(e.size);
    row += ',';
    row += CsvSiteField(FromUtf8(e.path));
    const RecordedFile& recorded = FileRecordOf(records, e.path);
    const EntryHistory& entry = HistoryOf(records, e.number);
    row += ',';
    // Values from the records go through CsvField, so they never gain an apostrophe.
    row += CsvField(FromUtf8(recorded.sha256));
    row += ',';
    row += CsvField(FromUtf8(recorded.fetched));
    row += entry.gone_since.empty() ? ",on the site," : ",gone,";
    row += CsvField(FromUtf8(entry.gone_since));
    row += ',';
    row += std::to_string(entry.earlier.size());
    row += "\r\n";
    out.Append(row);
  }
}
