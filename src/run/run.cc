#include "run/run.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "archive/refresh.h"
#include "archive/worker_ring.h"
#include "common/console.h"
#include "common/settings.h"
#include "net/entry_page.h"
#include "net/host_pace.h"
#include "net/session.h"
#include "run/discovery.h"
#include "run/run_summary.h"
#include "run/skip_list.h"

namespace {

// The entries whose turns come next, each past the skip test, in order. The
// skip test runs ahead of the turns only as far as the requests in flight
// reach, so skip-list elements are still taken in entry order.
class ComingEntries {
 public:
  explicit ComingEntries(int32_t last) : last_(last) {}
  // The next `count` entries past the skip test, fewer only at the range's end.
  std::span<const int32_t> Next(size_t count) {
    while (entries_.size() < count && tested_ < last_) {
      const int32_t i = static_cast<int32_t>(++tested_);
      if (!TakeSkip(DecimalText(i))) entries_.push_back(i);
    }
    return {entries_.data(), std::min(count, entries_.size())};
  }
  // The first entry's turn is over.
  void Pop() { entries_.erase(entries_.begin()); }
  // The count of entries whose turns have not come, past the skip test.
  int64_t Left() {
    int64_t left = static_cast<int64_t>(entries_.size());
    for (; tested_ < last_; ++tested_) {
      if (!TakeSkip(DecimalText(static_cast<int32_t>(tested_ + 1)))) ++left;
    }
    return left;
  }

 private:
  const int64_t last_;
  int64_t tested_ = 0;  // the skip test has run on 1 to tested_
  std::vector<int32_t> entries_;
};

// Prints the dropped-connection lines and replaces the session, which keeps
// what the host has shown.
void Reconnect(std::unique_ptr<Session>& session) {
  LogLine(u"");
  LogLine(u"Connection dropped");
  LogLine(u"");
  CloseSession(session.get());
  const PipelineRecord record = session->record;
  const int refusals = session->refusals;
  session = CreateSession(ArchiveHost());
  if (session) {
    session->record = record;
    session->refusals = refusals;
  }
}

// Requests entry i, whose turn it is (the requests of `following` may go out
// with it), reports the outcome and, when the connection was found dropped,
// replaces the session. An entry to be asked for again is, on the new session.
// On a refresh, an archived entry whose page says it no longer exists keeps
// its file, which one more line says.
void RequestOne(int32_t i, std::span<const int32_t> following, std::unique_ptr<Session>& session) {
  const Text number = DecimalText(i);
  LogLine(u"");
  LogLine(u"Requesting Code Archives entry #" + number + u"...");
  const ArchivedEntry* archived = FindArchivedEntry(i);
  if (archived) ++refreshTally.rechecked;
  EntryResult result = RequestEntry(session.get(), i, following);
  while ((result & Again) != 0) {
    Reconnect(session);
    result = RequestEntry(session.get(), i, following);
  }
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
  if (archived && (result == NoCode || result == UrlMissing)) {
    SayGone(i, *archived, result == NoCode ? "no code" : "missing");
  }
  if (dropped) Reconnect(session);
}

}  // namespace

int Run(bool refresh) {
  NoteRunStart();
  BuildSkipList();
  const int32_t last = FindLatestEntry();
  LogLine(u"");
  LogLine(u"Requesting entries from #1 to #" + DecimalText(last) +
          u", skipping missing/already downloaded entries...");
  // A refresh asks for the archived entries too.
  if (refresh) {
    StartRefresh();
  } else {
    ScanArchiveDir(u"Orvelan");
    ScanArchiveDir(u"Tessaric");
  }
  // A host that refused discovery until the run stopped asking gets no session.
  std::unique_ptr<Session> session;
  if (!hostPace.stopped()) {
    session = CreateSession(ArchiveHost());
    if (!session) LogLine(u"Session failed");
  }
  const bool reached = (session && last > 0) || hostPace.stopped();
  ComingEntries coming(last);
  if (session) {
    for (std::span<const int32_t> next; !(next = coming.Next(kPipelineWindow)).empty();
         coming.Pop()) {
      // Once the host refuses for long, no entry is asked for any more.
      if (hostPace.stopped()) {
        TallyUnasked(coming.Left());
        break;
      }
      RequestOne(next.front(), next.subspan(1), session);
    }
    FinalWait();
    CloseSession(session.get());
  } else if (hostPace.stopped()) {
    TallyUnasked(coming.Left());
  }
  LogLine(u"");
  if (refresh) FinishRefresh();
  const RunSummary summary = CurrentSummary();
  LogLine(SummaryLine(summary));
  PrintLine(u"");
  ExitPrompt();
  return ExitStatus(summary, reached);
}
