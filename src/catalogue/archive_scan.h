#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/entry_head.h"
#include "common/text.h"

// One archived source file as the catalogue lists it.
struct CatalogueEntry {
  Text number;    // the file name's text before its first " - "
  Text language;  // the language directory of the file's extension
  Text category;  // the directories between the language directory and the file
  EntryHead head;
  uint64_t size = 0;
  std::string path;  // relative to the archive root, the file system's bytes
};

// Everything read from an archive.
struct ArchiveCatalogue {
  std::vector<CatalogueEntry> entries;  // by number, then language and path
  size_t language_dirs = 0;             // language directories found
  size_t files_read = 0;                // archived source files met
  size_t unreadable = 0;                // of those, files that could not be read (not listed)
  size_t without_header = 0;            // entries whose file has no header line
};

// Reads the head of every archived source file under the language
// directories of the archive root (the files a run counts as archived); each
// one read is an entry, with empty header values when it has no header line.
// Unreadable files and directories are counted or passed over, never fatal.
// `progress` is called with the count of files read after each one.
ArchiveCatalogue ScanArchive(const std::string& root,
                             const std::function<void(size_t)>& progress);
