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

// A line saying that a refresh found an archived entry gone from the site
// (`gone` true, with its reason), or found a gone entry on the site again.
struct EntryPresence {
  std::string path;
  int64_t entry = 0;
  bool gone = false;
  std::string time;    // UTC, RFC 3339 with milliseconds
  std::string reason;  // "no code", "missing", "status 404", "status 410"; gone lines only
};

// As ReadProvenanceLog, in one pass over the log, reading each line once:
// `file` for every line ParseProvenanceLine reads as a file's record and
// `presence` for every gone or returned line (a line holding "path", "entry"
// and "gone" or "returned").
void ReadProvenanceLog(const std::string& archive_dir,
                       const std::function<void(Provenance&)>& file,
                       const std::function<void(EntryPresence&)>& presence);
