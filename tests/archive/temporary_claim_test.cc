#include "archive/temporary_claim.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/gate.h"

namespace {

// The scheduler state letter of one of this process's threads ('S' while it
// sleeps on a lock or a condition), from /proc.
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

// Waits, yielding, until the thread sleeps.
void AwaitSleeping(const std::atomic<pid_t>& tid) {
  while (tid.load() == 0 || ThreadState(tid.load()) != 'S') std::this_thread::yield();
}

// One download of a name: claims the temporary path, then holds it until its
// gate opens.
struct Holder {
  std::atomic<pid_t> tid{0};
  std::atomic<bool> holding{false};
  Gate release;
  std::thread thread;
};

// Three downloads of one name: while the first holds the path, the other two
// wait; when it gives the path back both wake, and the one that does not get
// it waits again until the other has given it back too.
TEST(TemporaryClaim, EachWaiterWaitsUntilThePathIsFreeEvenWhenWokenWhileAnotherHoldsIt) {
  const Text path = u"Orvelan/Tools/7.orv.part";
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::optional<TemporaryClaim> first(path);
  Holder waiters[2];
  for (Holder& waiter : waiters) {
    waiter.thread = std::thread([&, self = &waiter] {
      self->tid = gettid();
      const TemporaryClaim claim(path);
      const int now = ++holders;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      self->holding = true;
      self->release.Wait();
      --holders;
    });
  }
  for (Holder& waiter : waiters) AwaitSleeping(waiter.tid);
  first.reset();
  // The one that took the path holds it; the other sleeps, and has either
  // taken the path too (the fault) or waits for it.
  while (!waiters[0].holding && !waiters[1].holding) std::this_thread::yield();
  Holder& taker = waiters[0].holding ? waiters[0] : waiters[1];
  Holder& other = &taker == &waiters[0] ? waiters[1] : waiters[0];
  AwaitSleeping(other.tid);
  EXPECT_FALSE(other.holding);
  taker.release.Open();
  while (!other.holding) std::this_thread::yield();
  other.release.Open();
  for (Holder& waiter : waiters) waiter.thread.join();
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
