#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text.h"

// What the archive's records (the manifest and the provenance log) say about
// its files and entries, as the catalogue shows it. Every value is empty
// where the records say nothing.

// What the records say about one archived file, by its path.
struct RecordedFile {
  std::string sha256;   // from the manifest
  std::string fetched;  // from the provenance log
  std::string moved;    // when a refresh moved the file to this path
};

// A version of an entry that a refresh moved into the history.
struct EarlierVersion {
  std::string path;        // .history/STAMP/PATH, relative to the archive root
  std::string superseded;  // when it was replaced (the run's start when unrecorded)
};

// What the refreshes found about one entry, by its number.
struct EntryHistory {
  std::string gone_since;               // while the entry is gone: when it was found gone
  std::vector<std::string> found_gone;  // every time a refresh found it gone
  std::vector<EarlierVersion> earlier;  // oldest first
};

struct CatalogueRecords {
  std::unordered_map<std::string, RecordedFile> files;
  std::unordered_map<int64_t, EntryHistory> entries;
};

// Reads the records of archive_dir in one pass over each file; where a path
// is named twice, its later line counts, and an entry is gone while its latest
// gone or returned line is a gone line. Torn last lines and lines that do not
// parse are skipped; a record that cannot be read says nothing.
CatalogueRecords ReadCatalogueRecords(const std::string& archive_dir);

// What the records say of the entry whose number text is `number`, and of the
// file at `path`; empty ones where they say nothing.
const EntryHistory& HistoryOf(const CatalogueRecords& records, const Text& number);
const RecordedFile& FileRecordOf(const CatalogueRecords& records, const std::string& path);
