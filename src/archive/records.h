#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the archive records about itself, in formats other tools read: the
// SHA-256 manifest (as `sha256sum -c` checks it) and the provenance log (JSON
// Lines), both in the archive directory beside the language directories.
// Neither they nor the quarantine directory are archived files.
inline constexpr const char* kManifestName = "manifest-sha256.txt";
inline constexpr const char* kProvenanceName = "provenance.jsonl";
inline constexpr const char* kQuarantineName = ".quarantine";
// Earlier versions of archived files: .history/STAMP/PATH, STAMP the start of
// the run that replaced them (UTC, "20261218T010203Z"), PATH their archive path.
inline constexpr const char* kHistoryName = ".history";

// A SHA-256 digest computed over bytes as they go by (OpenSSL's libcrypto).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const uint8_t> bytes);
  // 64 lowercase hex digits of everything given so far; ends the digest.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One manifest line, line feed included, as GNU sha256sum writes it: the
// digest, two spaces and the path ("/" between components); a path holding a
// backslash or a line feed starts the line with "\" and is escaped ("\\",
// "\n"). Any other byte is written as it is (a carriage return too, which
// newer sha256sum also escapes as "\r" but older ones cannot read).
std::string ManifestLine(std::string_view hex_digest, std::string_view path);

// prefix, then path, as sha256sum writes its lines: a path holding a
// backslash or a line feed is escaped ("\\", "\n") and the line then starts
// with "\". No line end.
std::string Sha256sumStyleLine(std::string_view prefix, std::string_view path);

// One manifest line read back: the path unescaped. None for a line that is not
// a well-formed manifest line.
struct ManifestRecord {
  std::string sha256;  // 64 lowercase hex digits
  std::string path;
};
std::optional<ManifestRecord> ParseManifestLine(std::string_view line);

// Every record of a manifest's text, in file order; a last line without its
// line feed (a torn append) is skipped, as are lines that do not parse.
std::vector<ManifestRecord> ParseManifest(std::string_view text);

// What the provenance log holds about one archived file.
struct Provenance {
  std::string path;  // relative to the archive directory, "/" between components
  int64_t entry = 0;
  std::string sha256;
  uint64_t bytes = 0;
  std::optional<std::string> url;  // the address fetched; none for an adopted file
  std::string fetched;             // UTC, RFC 3339 with milliseconds
  std::optional<int> status;       // the HTTP status; none for an adopted file
  std::optional<std::string> etag;           // exactly as the host sent it
  std::optional<std::string> last_modified;  // exactly as the host sent it
  bool adopted = false;                      // recorded by verify, not fetched
  // A version moved into the history: when, and the path of the version that
  // took its place. Both or neither.
  std::optional<std::string> superseded;
  std::optional<std::string> by;
  // A file moved to this path by a refresh: the path it left, and when.
  std::optional<std::string> moved_from;
  std::optional<std::string> moved;
};

// One JSON object and its line feed; strings escaped as JSON requires, so
// every line is valid UTF-8 and JSON whatever the host sent. Well-formed UTF-8
// is kept as it is; a byte that is not part of it stands for the character of
// its value ("\u00e9" for a lone 0xE9, the ISO-8859-1 reading HTTP gives
// header bytes). Members in order: path, entry, sha256, bytes, url, fetched,
// status, etag, last_modified, adopted (only when true), superseded, by,
// moved_from, moved;
// absent ones left out.
std::string ProvenanceLine(const Provenance& provenance);

// The JSON string (quotes included) ProvenanceLine writes for the bytes.
std::string JsonString(std::string_view bytes);

// The current time as RFC 3339 UTC with milliseconds ("2026-12-17T21:59:38.123Z").
std::string Rfc3339Now();

// Appends one archived file's manifest line and provenance line to the
// records in archive_dir ("" for the current directory): one write per line
// on descriptors opened with O_APPEND, under one process-wide lock, a line
// feed first where a record's last line was left without one. Any thread may
// call it. False when either write failed. The two files stay open between
// calls while they are still the files at those paths.
bool AppendRecords(const std::string& archive_dir, std::string_view manifest_line,
                   std::string_view provenance_line);

// Appends one file's manifest and provenance lines to the records of the
// current directory; when they cannot be written, says so (SayNotRecorded).
// Any thread.
bool RecordOrSay(const Provenance& provenance);
// Prints "Not recorded: PATH (cannot write the records)" and counts it in
// downloadTally. Any thread.
void SayNotRecorded(std::string_view path);
