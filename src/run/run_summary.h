#pragma once

#include <cstdint>

#include "common/text.h"
#include "net/entry_page.h"

// The exit statuses of a run that reaches its prompt (archive/archive_lock.h
// has the status of one that finds its archive in use).
enum : int {
  kExitComplete = 0,    // every requested entry ended archived, without code or missing
  kExitIncomplete = 1,  // some entries were not archived, lost to a dropped connection or
                        // refused by a busy host, or some files were not recorded
  kExitUnreached = 3,   // the host could not be reached or listed no entry
};

// What one run came to, as its closing summary line reports it.
struct RunSummary {
  int64_t archived = 0;      // files archived
  int64_t not_archived = 0;  // "Not archived" lines
  int64_t no_code = 0;       // "No code entry" outcomes
  int64_t missing = 0;       // "URL doesn't exist" outcomes
  int64_t lost = 0;          // entries a dropped connection cut off, or never sent after it
  // Entries whose pages got no answer but 429 or 503 before the run stopped
  // asking, and those not asked for after it stopped.
  int64_t refused = 0;
  int64_t not_recorded = 0;  // "Not recorded" lines: files whose records could not be written
};

// Counts the outcome of one requested entry from its result, Dropped bit
// included. Main thread only.
void TallyEntry(EntryResult result);
// Counts `count` entries not asked for because the run stopped asking.
void TallyUnasked(int64_t count);

// The counts so far: the entries tallied and the downloads of every worker,
// which must all have ended. Main thread only.
RunSummary CurrentSummary();

// "Run summary: A archived, B not archived, C without code, D missing, E lost
// to a dropped connection, F refused by a busy host".
Text SummaryLine(const RunSummary& summary);

// The exit status of a run that reached its prompt; `reached` says that the
// session opened and the discovery found at least one entry, or that the host
// refused until the run stopped asking.
int ExitStatus(const RunSummary& summary, bool reached);
