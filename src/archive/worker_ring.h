#pragma once

#include <array>
#include <optional>
#include <thread>

#include "archive/download.h"

constexpr int kWorkerSlots = 8;

// The ring, main thread only. A slot is empty until its first hand-off starts
// its worker thread; from then on it refers to that thread, which runs every
// download handed to the slot, one after another, until FinalWait ends it. A
// slot never becomes empty again.
extern std::array<std::optional<std::thread>, kWorkerSlots> workers;
// The slot the next hand-off uses, 0 to 7; FinalWait leaves it at 8.
extern int workerIndex;

// Main thread only. Runs DownloadCode for the record on the worker thread of
// the next of the eight slots, first waiting until that slot's previous
// download has ended. When the slot has no thread and none can be started, the
// download runs on the calling thread instead.
void HandOff(Download record);

// Main thread only. Slot by slot, prints "Waiting for thread #n to finish" for
// each slot ever used, waits for its download to end and ends its thread:
// afterwards no worker thread is left.
void FinalWait();
