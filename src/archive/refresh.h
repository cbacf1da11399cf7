#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/file_digest.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "common/text.h"

// A refresh (archive-mirror --refresh) asks again for every archived entry
// and keeps every version it replaces in .history/STAMP/PATH. Without one,
// none of this is used: no entry is found archived here.
//
// A change reaches the archive in an order that a kill can stop anywhere:
// its provenance lines first (the replaced version's and the new one's, or a
// moved file's), then the renames, then its manifest lines, then its console
// line. The next refresh finishes what the lines say was begun, or takes it
// back where the new version is lost, before it asks for any entry.

// Notes the moment the run starts. Every run calls it first, before
// discovery.
void NoteRunStart();
// The run's start in UTC, "20261218T010203Z".
const std::string& RunStamp();

// One archived entry as a refresh finds it.
struct ArchivedEntry {
  int32_t entry = 0;
  std::string path;  // its file's archive path, the file system's bytes
  // Where the file's latest provenance line starts in the log; none when it
  // has none (an adopted file recorded before the log, a file never recorded).
  std::optional<uint64_t> latest_line;
  // The file's latest line when this refresh wrote it before asking for any
  // entry (a change taken back); it stands for the line in the log.
  std::shared_ptr<const Provenance> latest_record;
  // The time of the entry's gone line when the log says it is gone.
  std::optional<std::string> gone_since;
  // This refresh finished a change a killed one began and has said and
  // counted it: asking the host again counts nothing more.
  bool counted = false;
};

// Main thread, before the first hand-off: finds every archived entry's file
// below the language directories and where its latest provenance line is,
// completes what a refresh stopped part-way left (see above), removes the
// manifest's temporary files a killed run left, and notes whether the
// manifest holds lines the records no longer stand behind. Where two files
// have one entry number, the entry's file is the one the latest provenance
// line of that entry names, else the first in path order; the others are
// left alone.
void StartRefresh();
// The archived entry of a number; none outside a refresh. Any thread, once
// StartRefresh has returned.
const ArchivedEntry* FindArchivedEntry(int32_t entry);
// The archived file's latest provenance line, read from the log; none when it
// has none. Any thread.
std::optional<Provenance> LatestRecord(const ArchivedEntry& archived);

// The directory name below .history/ of this refresh's earlier versions: the
// STAMP, or "STAMP-2", "STAMP-3", ... where an earlier run of the same second
// has one. Fixed by StartRefresh.
const std::string& HistoryStamp();

// What the refresh came to, counted as each entry's outcome is known.
struct RefreshTally {
  std::atomic<int64_t> rechecked{0};  // archived entries whose pages were asked for
  std::atomic<int64_t> unchanged{0};
  std::atomic<int64_t> changed{0};
  std::atomic<int64_t> moved{0};
  std::atomic<int64_t> gone{0};
};
inline RefreshTally refreshTally;

// "Gone from the site: #N, kept as PATH", counted as gone. The first time
// the entry is found gone a gone line with `reason` is recorded; later
// refreshes add " (since DATE)", the date of that line, and record nothing.
// Any thread.
void SayGone(int32_t entry, const ArchivedEntry& archived, std::string_view reason);

// True when the archived file begins with the language's warning block (it
// was archived as not declared public domain).
bool HasWarningBlock(const std::string& path, const Language& language);

// The archived file stays as it is (the host answered 304, or the same
// bytes): unchanged when it is in entry_dir (the page's category directory),
// else renamed there under its own name, never over another file, and
// recorded at its new path ("Moved: OLD -> NEW"), `latest` its earlier line.
// With `fetched_again` (the same bytes fetched whole), the file's line takes
// its address, status and validators where they differ from `latest`. False
// when the rename failed (the file is then where it was).
bool KeepArchived(const ArchivedEntry& archived, const std::optional<Provenance>& latest,
                  const Text& entry_dir, const Provenance* fetched_again = nullptr);

// Puts a new version in place of the archived file: the archived file is
// renamed to .history/STAMP/PATH and recorded there ("superseded", "by",
// the rest from `latest`), then the complete temporary file takes the name
// `version.path` and is recorded (`version` its provenance line), then
// "Changed: PATH (earlier version in .history/STAMP/)". Returns why it could
// not be done ("name taken", "cannot rename"), with every file as it was;
// empty when done.
Text ReplaceArchived(const ArchivedEntry& archived, const std::optional<Provenance>& latest,
                     const FileDigest& earlier, const Text& temporary_path,
                     const Provenance& version);

// Main thread, after the final wait: rewrites the manifest (one line per
// file) when it holds a line the records no longer stand behind, and prints
// "Refresh: R rechecked, U unchanged, C changed, M moved, G gone from the
// site". False when the manifest could not be rewritten ("Not recorded" said
// so).
bool FinishRefresh();
