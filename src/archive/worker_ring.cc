#include "archive/worker_ring.h"

#include <system_error>

#include "archive/download_worker.h"
#include "common/console.h"

std::array<std::optional<std::thread>, kWorkerSlots> workers;
int workerIndex = 0;

namespace {

// Waiting for a thread that has been waited for already returns at once.
void WaitForSlot(std::optional<std::thread>& slot) {
  if (slot && slot->joinable()) slot->join();
}

}  // namespace

void HandOff(Download record) {
  workerIndex %= kWorkerSlots;  // after FinalWait the rotation starts over
  std::optional<std::thread>& slot = workers[workerIndex];
  WaitForSlot(slot);
  try {
    slot = std::thread(DownloadCode, record);
  } catch (const std::system_error&) {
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
    WaitForSlot(slot);
  }
}
