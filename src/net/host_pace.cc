#include "net/host_pace.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "common/console.h"

HostPace hostPace;

namespace {

// A wait longer than this, or this many refusals of one request, and the run
// stops asking.
constexpr double kLongestWait = 300;
constexpr int kRefusalsBorne = 6;
// Without Retry-After: the first wait, doubled for each further refusal of
// the same request, up to the last.
constexpr double kFirstWait = 1;
constexpr double kLongestBackoff = 60;

// After the first refusal the pace rises fast, to find the host's rate; once
// that rate is known, slowly, so that the pace stays just below it.
constexpr double kFindingGrowth = 16;     // per second
constexpr double kHoldingGrowth = 1.005;  // per second
// The pace is set this far below the rate the host sustained.
constexpr double kMargin = 0.98;
constexpr double kSlowestRate = 1;  // requests a second
// The fastest pace; beyond it the rate a host sustained is not told from what
// it let through.
constexpr double kFastestRate = 1e5;
// The requests sent that are kept for learning the host's rate.
constexpr size_t kSentKept = 4096;

using Seconds = std::chrono::duration<double>;

Text RateText(double rate) { return DecimalText(std::max<int64_t>(1, std::llround(rate))); }

}  // namespace

bool IsRefusal(const Text& status) { return status == u"429" || status == u"503"; }

std::optional<double> RetryAfterSeconds(const Text& value,
                                        std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    // Any count of digits: beyond twelve the wait is far too long anyway.
    return value.size() > 12 ? 1e12 : static_cast<double>(std::stoll(ToUtf8(value)));
  }
  // An HTTP-date: the IMF-fixdate form and the two obsolete ones, in GMT.
  const std::string date = TextToBytes(value);
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                             "%a %b %e %H:%M:%S %Y"}) {
    std::tm parts{};
    const char* end = strptime(date.c_str(), format, &parts);
    if (end == nullptr || *end != '\0') continue;
    const auto then = std::chrono::system_clock::from_time_t(timegm(&parts));
    return std::max(0.0, Seconds(then - now).count());
  }
  return std::nullopt;
}

std::optional<HostPace::Clock::time_point> HostPace::Turn() { return TakeTurn(/*wait=*/true); }

std::optional<HostPace::Clock::time_point> HostPace::TurnIfDue() { return TakeTurn(/*wait=*/false); }

std::optional<HostPace::Clock::time_point> HostPace::TakeTurn(bool wait) {
  Text line;
  Clock::time_point now;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return std::nullopt;
      now = Clock::now();
      if (!paced_) break;
      const Clock::time_point due = std::max(resume_at_, next_due_);
      if (now >= due) {
        const auto interval = std::chrono::duration_cast<Clock::duration>(Seconds(1 / RateAt(now)));
        // A turn taken late makes up for at most one interval.
        next_due_ = std::max(next_due_, now - interval) + interval;
        line = RaiseLine(now);
        break;
      }
      if (!wait) return std::nullopt;
      changed_.wait_until(lock, due);
    }
    if (sent_.size() == kSentKept) sent_.erase(sent_.begin(), sent_.begin() + kSentKept / 2);
    sent_.push_back(now);
  }
  if (!line.empty()) LogLine(line);
  return now;
}

double HostPace::RateAt(Clock::time_point now) const {
  const double since = std::max(0.0, Seconds(now - resume_at_).count());
  return std::min(kFastestRate, base_rate_ * std::pow(growth_, since));
}

Text HostPace::RaiseLine(Clock::time_point now) {
  // While the pace is still rising fast to find the host's rate, its figure
  // says nothing the host has shown.
  if (growth_ != kHoldingGrowth) return Text();
  const double rate = RateAt(now);
  if (rate < 1.5 * shown_rate_) return Text();
  shown_rate_ = rate;
  return u"Host keeps up: now " + RateText(rate) + u" requests a second";
}

void HostPace::LearnBurst(Clock::time_point refused) {
  double count = 0;
  Clock::time_point first = refused;
  for (const Clock::time_point at : measured_) {
    if (at >= refused || refused - at > std::chrono::seconds(1)) continue;
    ++count;
    first = std::min(first, at);
  }
  if (count >= burst_) return;
  burst_ = std::max(1.0, count);
  burst_span_ = Seconds(refused - first).count();
}

double HostPace::SustainedRate(Clock::time_point refused) const {
  const auto holds = [&](double rate) {
    const double burst = std::max(1.0, burst_ - rate * burst_span_);
    double at_hand = burst;
    // Full when the wait ended, or when the first request went out after a
    // wait made longer.
    Clock::time_point last =
        measured_.empty() ? measured_from_ : std::min(measured_from_, measured_.front());
    for (const Clock::time_point at : measured_) {
      if (at >= refused) break;
      at_hand = std::min(burst, at_hand + rate * Seconds(at - last).count());
      last = at;
      if ((at_hand -= 1) < 0) return false;
    }
    return true;
  };
  if (holds(0)) return 0;
  double low = 0;
  double high = kSlowestRate;
  while (!holds(high)) {
    low = high;
    if ((high *= 2) > kFastestRate) return 0;
  }
  for (int step = 0; step < 30; ++step) {
    const double middle = (low + high) / 2;
    (holds(middle) ? high : low) = middle;
  }
  return high;
}

bool HostPace::Refused(const Text& status, const Text& retry_after, int refusals, Clock::time_point sent) {
  Text line;
  bool going_on;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    const Clock::time_point now = Clock::now();
    const double wait =
        RetryAfterSeconds(retry_after, std::chrono::system_clock::now())
            .value_or(std::min(kLongestBackoff, kFirstWait * std::pow(2, refusals - 1)));
    if (wait > kLongestWait || refusals >= kRefusalsBorne) {
      stopped_ = true;
      stop_status_ = status;
      line = u"Host refuses requests (status " + status + u"): stopping; the next run goes on from here";
    } else if (paced_ && sent < resume_at_) {
      // A request that went out before the wait began belongs to the refusal
      // that began it: its own wait, counted from when it went out, may make
      // the wait longer, and, when it went out earlier than the refused
      // request that began the wait, the pace slower.
      resume_at_ = std::max(resume_at_, sent + std::chrono::duration_cast<Clock::duration>(Seconds(wait)));
      next_due_ = std::max(next_due_, resume_at_);
      if (sent >= measured_from_ && sent < first_refused_) {
        first_refused_ = sent;
        if (measured_from_ == Clock::time_point()) {
          LearnBurst(sent);
          base_rate_ = burst_;
        } else if (const double sustained = SustainedRate(sent);
                   sustained > 0 && growth_ == kHoldingGrowth) {
          base_rate_ = std::max(kSlowestRate, std::min(base_rate_, kMargin * sustained));
        }
      }
    } else {
      measured_ = std::move(sent_);
      sent_.clear();
      measured_from_ = resume_at_;
      first_refused_ = sent;
      double rate;
      if (!paced_) {
        LearnBurst(sent);
        rate = burst_;
        growth_ = kFindingGrowth;
      } else if (const double sustained = SustainedRate(sent); sustained > 0) {
        rate = kMargin * sustained;
        growth_ = kHoldingGrowth;
      } else {
        // Too little went through since the wait to tell the host's rate.
        rate = 0.5 * RateAt(now);
        growth_ = kFindingGrowth;
      }
      rate = std::max(rate, kSlowestRate);
      if (!paced_ || rate <= 0.5 * shown_rate_ || rate >= 1.5 * shown_rate_) {
        line = u"Host busy (status " + status + u"): waiting " +
               DecimalText(static_cast<int64_t>(std::ceil(wait))) + u" s, then " + RateText(rate) +
               u" requests a second";
        shown_rate_ = rate;
      }
      paced_ = true;
      base_rate_ = rate;
      resume_at_ = now + std::chrono::duration_cast<Clock::duration>(Seconds(wait));
      next_due_ = resume_at_;
    }
    going_on = !stopped_;
  }
  changed_.notify_all();
  if (!line.empty()) LogLine(line);
  return going_on;
}

bool HostPace::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

Text HostPace::stop_status() const {
  std::lock_guard lock(mutex_);
  return stop_status_;
}
