#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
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
// on requests are paced, at a rate learned from what the host let through,
// and raised slowly while nothing is refused. The rate is the program's, not a
// connection's. Any thread may call every operation.
//
// The host is taken to limit as rate limits commonly do: a burst of requests
// at once, and a steady rate after it. The requests that went out in the
// second before the first one refused are taken for its burst, and for a
// first pace, raised fast until the next refusal; from then on the pace is a
// little below the lowest rate that explains what went through between the
// last wait and the refusal, raised slowly.
class HostPace {
 public:
  using Clock = std::chrono::steady_clock;

  // Blocks until a request may go out now and counts it as going out: the
  // moment it goes, which a report of its refusal gives back. None, at once,
  // when the run has stopped asking (nothing may be sent then).
  std::optional<Clock::time_point> Turn();
  // Turn when a request may go out now; none, without waiting, otherwise.
  std::optional<Clock::time_point> TurnIfDue();

  // Reports the refusal of the request that went out at `sent`, with its
  // status and Retry-After value (empty when none), the request's
  // `refusals`-th. False when the run stops asking: the wait asked for is
  // over 300 s, or one request has been refused 6 times. Prints the console
  // lines of a first refusal, of a pace that changes by half or more, and of
  // the stop.
  bool Refused(const Text& status, const Text& retry_after, int refusals, Clock::time_point sent);

  // True once the run has stopped asking; then the status that stopped it.
  bool stopped() const;
  Text stop_status() const;

 private:
  std::optional<Clock::time_point> TakeTurn(bool wait);
  // The pace at `now`, in requests a second.
  double RateAt(Clock::time_point now) const;
  // Takes the requests measured in the second before `refused`, which the
  // host let through before its first refusal, for its burst.
  void LearnBurst(Clock::time_point refused);
  // A console line when the pace at `now` has risen by half since last shown.
  Text RaiseLine(Clock::time_point now);
  // The lowest rate at which a host with a burst of burst_ requests less
  // what that rate refilled over burst_span_, the burst at hand at
  // measured_from_, would have let through every request measured before
  // `refused`; 0 when the burst alone lets them through, or no rate does.
  double SustainedRate(Clock::time_point refused) const;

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
  // The requests the host let through before its first refusal, over a span
  // of burst_span_ seconds: its burst, and what it refilled meanwhile.
  double burst_ = std::numeric_limits<double>::infinity();  // until it refuses
  double burst_span_ = 0;
  // When requests went out since the last wait ended (before the first
  // refusal: since the run began); only the latest are kept.
  std::vector<Clock::time_point> sent_;
  // Those of the span that the last refusal ended, from measured_from_ (the
  // epoch before the first refusal), and the earliest refused among them.
  std::vector<Clock::time_point> measured_;
  Clock::time_point measured_from_;
  Clock::time_point first_refused_;
};

// The archive host's pace, shared by every thread of the run.
extern HostPace hostPace;
