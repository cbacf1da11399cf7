#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/text.h"

// True for the statuses by which a host says "not now": 429 and 503. Such an
// answer says the client asks too fast; it says nothing of what was asked.
bool IsRefusal(const Text& status);

// The wait a Retry-After field value asks for, in seconds from `now`: its
// delta-seconds, or the time until its HTTP-date (0 for a date past). None
// for an empty or unreadable value.
std::optional<double> RetryAfterSeconds(const Text& value,
                                        std::chrono::system_clock::time_point now);

// The one place every request to the archive host passes: the session's
// requests, each download's and the index and category pages alike. Until
// the host first refuses, requests go out as soon as they are asked for.
// After a refusal nothing at all goes out until the wait is over; from then
// on requests are paced, at a rate learned from what the host accepted and
// raised slowly while nothing is refused. The rate is the program's, not a
// connection's. Any thread may call every operation.
//
// The host is taken to limit as rate limits commonly do: a burst of requests
// at once, and a steady rate after it. What it accepted in the second before
// its first refusal is taken for its burst, and for a first pace, raised fast
// until the next refusal; from then on, the lowest rate that
// explains what it accepted between the last wait and this refusal, raised
// slowly.
class HostPace {
 public:
  // Blocks until a request may go out now and counts it as going out; false,
  // at once, when the run has stopped asking (nothing may be sent then).
  bool Turn();
  // Turn when a request may go out now; false, without waiting, otherwise.
  bool TurnIfDue();

  // Reports an answer other than a refusal.
  void Accepted();
  // Reports a refusal with its status and Retry-After value (empty when
  // none), the request's `refusals`-th. False when the run stops asking: the
  // wait asked for is over 300 s, or one request has been refused 6 times.
  // Prints the console lines of a first refusal, of a pace that changes by
  // half or more, and of the stop.
  bool Refused(const Text& status, const Text& retry_after, int refusals);

  // True once the run has stopped asking; then the status that stopped it.
  bool stopped() const;
  Text stop_status() const;

 private:
  using Clock = std::chrono::steady_clock;

  bool TakeTurn(bool wait);
  // The pace at `now`, in requests a second.
  double RateAt(Clock::time_point now) const;
  // A console line when the pace at `now` has risen by half since last shown.
  Text RaiseLine(Clock::time_point now);
  // The lowest rate at which a host holding burst_ requests, all of them at
  // hand when the last wait ended, would have accepted every answer since;
  // 0 when the burst alone explains them, or nothing does.
  double SustainedRate() const;

  // Protected by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a wait was set or the run stopped
  bool paced_ = false;               // the host has refused at least once
  bool stopped_ = false;
  Text stop_status_;
  Clock::time_point resume_at_;  // nothing goes out before it
  Clock::time_point next_due_;   // the next paced turn
  double base_rate_ = 0;         // the pace at resume_at_, requests a second
  double growth_ = 1;            // the factor by which the pace rises each second
  double shown_rate_ = 0;        // the pace the console last showed
  double burst_ = 1;             // the requests the host accepts at once
  // When the accepted answers arrived, since the last wait ended (before the
  // first refusal: since the run began); only the latest are kept.
  std::vector<Clock::time_point> accepted_;
};

// The archive host's pace, shared by every thread of the run.
extern HostPace hostPace;
