#include "run/run.h"

#include <memory>

#include "archive/worker_ring.h"
#include "common/console.h"
#include "common/settings.h"
#include "net/entry_page.h"
#include "net/session.h"
#include "run/discovery.h"
#include "run/run_summary.h"
#include "run/skip_list.h"

namespace {

// Requests entry i unless it is skipped, reports the outcome and, when the
// connection was found dropped, replaces the session.
void RequestOne(int32_t i, std::unique_ptr<Session>& session) {
  const Text number = DecimalText(i);
  if (TakeSkip(number)) return;
  LogLine(u"");
  LogLine(u"Requesting Code Archives entry #" + number + u"...");
  EntryResult result = RequestEntry(session.get(), i);
  TallyEntry(result);
  const bool dropped = (result & Dropped) != 0;
  result &= ~Dropped;
  if (result == NoCode) {
    LogLine(u"");
    LogLine(u"\t\tNo code entry #" + number);
  } else if (result == UrlMissing) {
    LogLine(u"");
    LogLine(u"\t\tURL doesn't exist for #" + number);
  }
  if (dropped) {
    LogLine(u"");
    LogLine(u"Connection dropped");
    LogLine(u"");
    CloseSession(session.get());
    session = CreateSession(ArchiveHost());
  }
}

}  // namespace

int Run() {
  BuildSkipList();
  const int32_t last = FindLatestEntry();
  LogLine(u"");
  LogLine(u"Requesting entries from #1 to #" + DecimalText(last) +
          u", skipping missing/already downloaded entries...");
  ScanArchiveDir(u"Orvelan");
  ScanArchiveDir(u"Tessaric");
  std::unique_ptr<Session> session = CreateSession(ArchiveHost());
  const bool reached = session && last > 0;
  if (!session) {
    LogLine(u"Session failed");
  } else {
    for (int64_t i = 1; i <= last; ++i) RequestOne(static_cast<int32_t>(i), session);
    FinalWait();
    CloseSession(session.get());
  }
  const RunSummary summary = CurrentSummary();
  LogLine(u"");
  LogLine(SummaryLine(summary));
  PrintLine(u"");
  ExitPrompt();
  return ExitStatus(summary, reached);
}
