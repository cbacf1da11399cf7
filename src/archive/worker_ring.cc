#include "archive/worker_ring.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "archive/download_worker.h"
#include "common/console.h"

std::array<std::optional<std::thread>, kWorkerSlots> workers;
int workerIndex = 0;

namespace {

// What the main thread and one slot's worker thread share.
struct Mailbox {
  std::mutex lock;
  std::condition_variable handed;  // a record arrived, or the thread is to end
  std::condition_variable ended;   // the download handed over has ended
  // Protected by lock.
  std::optional<Download> record;  // handed over, not yet taken by the thread
  bool busy = false;               // a download handed over has not ended yet
  bool stop = false;               // end the thread once nothing is pending
};

std::array<Mailbox, kWorkerSlots> mailboxes;

// The routine of a slot's worker thread: runs the downloads handed to the slot
// in turn, and returns once told to stop with nothing pending. The slot's
// connection is kept from one download to the next while the host keeps it,
// and closed when the thread ends.
void ServeSlot(Mailbox& box) {
  SourceConnection connection;
  std::unique_lock<std::mutex> lock(box.lock);
  for (;;) {
    box.handed.wait(lock, [&] { return box.record || box.stop; });
    if (!box.record) return;
    Download record = std::move(*box.record);
    box.record.reset();
    lock.unlock();
    DownloadCode(std::move(record), connection);
    lock.lock();
    box.busy = false;
    box.ended.notify_one();
  }
}

void WaitUntilIdle(Mailbox& box) {
  std::unique_lock<std::mutex> lock(box.lock);
  box.ended.wait(lock, [&] { return !box.busy; });
}

// Makes sure the slot has a running worker thread; false when it has none and
// none can be started.
bool HasThread(Mailbox& box, std::optional<std::thread>& slot) {
  if (slot && slot->joinable()) return true;
  {
    std::lock_guard<std::mutex> guard(box.lock);
    box.stop = false;
  }
  try {
    slot = std::thread(ServeSlot, std::ref(box));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Deliver(Mailbox& box, Download record) {
  {
    std::lock_guard<std::mutex> guard(box.lock);
    box.record = std::move(record);
    box.busy = true;
  }
  box.handed.notify_one();
}

// Ends a slot's thread once its download has ended; returns at once for a
// thread already ended this way.
void EndThread(Mailbox& box, std::thread& thread) {
  if (!thread.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(box.lock);
    box.stop = true;
  }
  box.handed.notify_one();
  thread.join();
}

}  // namespace

void HandOff(Download record) {
  workerIndex %= kWorkerSlots;  // after FinalWait the rotation starts over
  Mailbox& box = mailboxes[workerIndex];
  WaitUntilIdle(box);
  if (HasThread(box, workers[workerIndex])) {
    Deliver(box, std::move(record));
  } else {
    // No thread to be had: the download runs here rather than being lost.
    DownloadCode(std::move(record));
  }
  workerIndex = (workerIndex + 1) % kWorkerSlots;
}

void FinalWait() {
  for (workerIndex = 0; workerIndex < kWorkerSlots; ++workerIndex) {
    std::optional<std::thread>& slot = workers[workerIndex];
    if (!slot) continue;
    LogLine(u"");
    LogLine(u"Waiting for thread #" + DecimalText(workerIndex) + u" to finish");
    EndThread(mailboxes[workerIndex], *slot);
  }
}
