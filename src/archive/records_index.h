#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "archive/records.h"

// Reading the archive's records back: the manifest and the provenance log.

// The manifest's text in archive_dir ("" for the current directory): empty
// when there is no manifest; none when it exists but cannot be read.
std::optional<std::string> ReadManifestText(const std::string& archive_dir);

// One provenance line read back (its line feed left off); none for a line that
// is not a JSON object holding "path" and "fetched" as strings. Members of
// another type than ProvenanceLine writes are taken as absent. The strings
// are the bytes they were written from: a lone byte the line holds as
// "\u00XX" comes back as that byte (an ETag or a Last-Modified value is
// sent back to the host as it was received). A value that mixes such bytes
// with well-formed UTF-8 cannot be told from its UTF-8 reading; an ETag or a
// Last-Modified value of that kind is left out.
std::optional<Provenance> ParseProvenanceLine(std::string_view line);

// Calls `each` for every provenance line of archive_dir that parses, in file
// order; a torn last line is skipped. Nothing when there is no log or it
// cannot be read.
void ReadProvenanceLog(const std::string& archive_dir,
                       const std::function<void(Provenance&)>& each);

// What a provenance line that is not a file record says of an entry: that it
// is gone from the site, or on it again.
struct EntryState {
  std::string path;
  int64_t entry = 0;
  bool gone = false;   // a gone line; else a returned line
  std::string time;    // its "gone" or "returned" time
  std::string reason;  // a gone line's reason
};
// Reads the log of archive_dir line by line: `file` gets every file record
// (a line holding "sha256"), without its address and validators (read the
// line again for them), with the byte offset its line starts at, `state`
// every gone or returned line, in file order. A torn last line is skipped;
// nothing when there is no log.
void ScanProvenanceLog(const std::string& archive_dir,
                       const std::function<void(Provenance&, uint64_t)>& file,
                       const std::function<void(EntryState&)>& state);
// The file record whose line starts at `offset` in the log of archive_dir;
// none when there is no such line. Any thread.
std::optional<Provenance> ReadProvenanceAt(const std::string& archive_dir, uint64_t offset);
// The same from the log open for reading at log_fd.
std::optional<Provenance> ReadProvenanceAt(int log_fd, uint64_t offset);

// As ReadProvenanceLog, in one pass over the log, reading each line once:
// `file` for every line ParseProvenanceLine reads as a file's record and
// `state` for every gone or returned line.
void ReadProvenanceLog(const std::string& archive_dir,
                       const std::function<void(Provenance&)>& file,
                       const std::function<void(EntryState&)>& state);
