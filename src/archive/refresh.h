#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "archive/file_digest.h"
#include "archive/layout.h"
#include "archive/records.h"
#include "common/text.h"

// A refresh (archive-mirror --refresh) asks again for every archived entry
// and keeps every version it replaces in .history/STAMP/PATH. Without one,
// none of this is used: no entry is found archived here.

// One archived entry as a refresh finds it.
struct ArchivedEntry {
  std::string path;  // its file's archive path, the file system's bytes
  // The file's latest provenance line; none when it has none (an adopted
  // file recorded before the log, a file never recorded).
  std::optional<Provenance> latest;
};

// Main thread, before the first hand-off: notes the run's start (the STAMP
// of its history), finds every archived entry's file below the language
// directories with its latest provenance line, and completes what a refresh
// ended part-way (by a kill) left: a history file without its records is
// recorded, and so is its entry's file. Where two files have one entry
// number, the entry's file is the one the latest provenance line of that
// entry names, else the first in path order; the others are left alone.
void StartRefresh();
// The archived entry of a number; none outside a refresh. Any thread, once
// StartRefresh has returned.
const ArchivedEntry* FindArchivedEntry(int32_t entry);

// The run's start in UTC, "20261218T010203Z", fixed by StartRefresh.
const std::string& RunStamp();

// What the refresh came to, counted as each entry's outcome is known.
struct RefreshTally {
  std::atomic<int64_t> rechecked{0};  // archived entries whose pages were asked for
  std::atomic<int64_t> unchanged{0};
  std::atomic<int64_t> changed{0};
  std::atomic<int64_t> moved{0};
  std::atomic<int64_t> gone{0};
};
inline RefreshTally refreshTally;

// "Gone from the site: #N, kept as PATH", counted as gone.
void SayGone(int32_t entry, const ArchivedEntry& archived);

// True when the archived file begins with the language's warning block (it
// was archived as not declared public domain).
bool HasWarningBlock(const std::string& path, const Language& language);

// The archived file stays as it is (the host answered 304, or the same
// bytes): unchanged when it is in entry_dir (the page's category directory),
// else renamed there under its own name, never over another file, and
// recorded at its new path ("Moved: OLD -> NEW"). False when that rename
// failed (the file is then where it was).
bool KeepArchived(const ArchivedEntry& archived, const Text& entry_dir);

// Puts a new version in place of the archived file: the archived file is
// renamed to .history/STAMP/PATH and recorded there ("superseded", "by"),
// then the complete temporary file takes the name `version.path` and is
// recorded (`version` its provenance line), then "Changed: PATH (earlier
// version in .history/STAMP/)". Returns why it could not be done ("name
// taken", "cannot rename"), with every file as it was; empty when done.
Text ReplaceArchived(const ArchivedEntry& archived, const FileDigest& earlier,
                     const Text& temporary_path, const Provenance& version);

// Main thread, after the final wait: rewrites the manifest (one line per
// file) when the refresh replaced or moved anything, and prints "Refresh: R
// rechecked, U unchanged, C changed, M moved, G gone from the site". False
// when the manifest could not be rewritten ("Not recorded" said so).
bool FinishRefresh();
