#include "catalogue/csv.h"

#include "catalogue/escape.h"

void WriteCsv(const ArchiveCatalogue& catalogue,
              const std::unordered_map<std::string, RecordedFile>& records, OutputFile& out) {
  out.Append(
      "Number,Language,Category,ID,Author,Date,Title,Description,Public domain,Size,Path,sha256,"
      "fetched\r\n");
  const RecordedFile unrecorded;
  std::string row;
  for (const CatalogueEntry& e : catalogue.entries) {
    row.clear();
    for (const Text* field : {&e.number, &e.language, &e.category, &e.head.id, &e.head.author,
                              &e.head.date, &e.head.title, &e.head.description}) {
      row += CsvSiteField(*field);
      row += ',';
    }
    row += e.head.warning_block ? "no," : "yes,";
    row += std::to_string(e.size);
    row += ',';
    row += CsvSiteField(FromUtf8(e.path));
    const auto found = records.find(e.path);
    const RecordedFile& recorded = found == records.end() ? unrecorded : found->second;
    row += ',';
    row += CsvField(FromUtf8(recorded.sha256));
    row += ',';
    row += CsvField(FromUtf8(recorded.fetched));
    row += "\r\n";
    out.Append(row);
  }
}
