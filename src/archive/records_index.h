#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Reading the archive's records back: the manifest and the provenance log.

// The manifest's text in archive_dir ("" for the current directory): empty
// when there is no manifest; none when it exists but cannot be read.
std::optional<std::string> ReadManifestText(const std::string& archive_dir);

// The path and fetch time of one provenance line; none for a line that is not
// a JSON object holding both as strings.
struct ProvenanceFetch {
  std::string path;
  std::string fetched;
};
std::optional<ProvenanceFetch> ParseProvenanceFetch(std::string_view line);

// What the records say about one archived file; a value is empty when they
// say nothing.
struct RecordedFile {
  std::string sha256;   // from the manifest
  std::string fetched;  // from the provenance log
};
// Every path the manifest or the provenance log of archive_dir names; where
// a path is named twice in one of them, the later line counts. Torn last
// lines and lines that do not parse are skipped; a record that cannot be
// read names nothing.
std::unordered_map<std::string, RecordedFile> ReadRecordIndex(const std::string& archive_dir);
