/*
 * Counts how the run's entries ended and turns the counts into the closing line and the exit
 * status. Entry outcomes gather here, while file counts come from downloadTally when
 * CurrentSummary merges the two into a copy.
 */
#include "run/run_summary.h"

#include "archive/download_tally.h"
#include "net/host_pace.h"

namespace {

// The entries' outcomes; the main thread alone counts and reads them.
RunSummary entryTally;

}  // namespace

void TallyEntry(EntryResult result) {
  // The outcomes below are compared whole, so the Dropped bit must go first: NoCode with Dropped
  // counts as no_code, and Dropped alone becomes 0, a lost entry.
  result &= ~Dropped;
  if (result == NoCode) ++entryTally.no_code;
  if (result == UrlMissing) ++entryTally.missing;
  // Nothing came of the entry: its page was cut off, or it was never sent.
  if (result == 0) ++entryTally.lost;
  if (result == Refused) ++entryTally.refused;
}

void TallyUnasked(int64_t count) { entryTally.refused += count; }

RunSummary CurrentSummary() {
  RunSummary summary = entryTally;
  summary.archived = downloadTally.archived.load();
  summary.not_archived = downloadTally.not_archived.load();
  summary.not_recorded = downloadTally.not_recorded.load();
  return summary;
}

Text SummaryLine(const RunSummary& summary) {
  return u"Run summary: " + DecimalText(summary.archived) + u" archived, " +
         DecimalText(summary.not_archived) + u" not archived, " + DecimalText(summary.no_code) +
         u" without code, " + DecimalText(summary.missing) + u" missing, " +
         DecimalText(summary.lost) + u" lost to a dropped connection, " +
         DecimalText(summary.refused) + u" refused by a busy host";
}

int ExitStatus(const RunSummary& summary, bool reached) {
  if (!reached) return kExitUnreached;
  // The stop is tested by itself because a host that refuses during discovery can leave last at 0:
  // nothing is then tallied as refused, yet the run is incomplete.
  if (summary.not_archived > 0 || summary.lost > 0 || summary.refused > 0 ||
      summary.not_recorded > 0 || hostPace.stopped()) {
    return kExitIncomplete;
  }
  return kExitComplete;
}
