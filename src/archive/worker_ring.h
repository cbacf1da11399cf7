#pragma once

#include <array>
#include <optional>
#include <thread>

#include "archive/download.h"

constexpr int kWorkerSlots = 8;

// The ring, main thread only. A slot is empty until its first hand-off; from
// then on it refers to the thread it last started (ended and waited for or
// not) and never becomes empty again.
extern std::array<std::optional<std::thread>, kWorkerSlots> workers;
// The slot the next hand-off uses, 0 to 7; FinalWait leaves it at 8.
extern int workerIndex;

// Main thread only. Starts DownloadCode for the record in the next of the
// eight slots, first waiting for the thread that last used that slot. When no
// thread can be started the download runs on the calling thread instead.
void HandOff(Download record);

// Main thread only. Waits, slot by slot, for every thread the ring holds,
// printing "Waiting for thread #n to finish" for each slot ever used.
void FinalWait();
