#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "net/host_pace.h"

// Retry-After as delta-seconds or as an HTTP-date in any of its three forms,
// read against a fixed "now": Sun, 06 Nov 1994 08:49:00 GMT.
TEST(RetryAfter, DelaySecondsAndHttpDates) {
  const auto now = std::chrono::system_clock::from_time_t(784111740);
  static const struct {
    const char* name;
    Text value;
    std::optional<double> seconds;
  } cases[] = {
      {"delta-seconds", u"120", 120},
      {"zero", u"0", 0},
      {"digits beyond any wait", u"99999999999999999999", 1e12},
      {"IMF-fixdate", u"Sun, 06 Nov 1994 08:49:37 GMT", 37},
      {"RFC 850 date", u"Sunday, 06-Nov-94 08:49:37 GMT", 37},
      {"asctime date", u"Sun Nov  6 08:49:37 1994", 37},
      {"a date past", u"Sun, 06 Nov 1994 08:48:00 GMT", 0},
      {"none", u"", std::nullopt},
      {"negative", u"-5", std::nullopt},
      {"a date with more after it", u"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
      {"words", u"soon", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetryAfterSeconds(c.value, now), c.seconds) << c.name;
  }
}

// An HTTP-date is GMT whatever the machine's time zone: read in zones far east
// and far west of UTC, each form gives the same wait as in UTC.
TEST(RetryAfter, HttpDatesAreGmtInEveryTimeZone) {
  const auto now = std::chrono::system_clock::from_time_t(784111740);
  const char* const saved = std::getenv("TZ");
  const std::optional<std::string> zone_before = saved ? std::optional<std::string>(saved) : std::nullopt;
  // POSIX zones, which need no time zone files: 14 hours east, 12 west.
  for (const char* zone : {"EAST-14", "WEST+12"}) {
    ASSERT_EQ(setenv("TZ", zone, 1), 0);
    tzset();
    for (const Text& date : {Text(u"Sun, 06 Nov 1994 08:49:37 GMT"),
                             Text(u"Sunday, 06-Nov-94 08:49:37 GMT"),
                             Text(u"Sun Nov  6 08:49:37 1994")}) {
      EXPECT_EQ(RetryAfterSeconds(date, now), 37) << zone << ": " << ToUtf8(date);
    }
  }
  if (zone_before) {
    setenv("TZ", zone_before->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
