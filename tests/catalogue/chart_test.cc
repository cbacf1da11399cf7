/*
 * Checks that GroupedCount sets commas between groups of three digits from the right: 999 stays
 * bare, 1000 becomes 1,000.
 */
#include "catalogue/chart.h"

#include <gtest/gtest.h>

namespace {

TEST(Chart, CountsAreWrittenWithTheirThousandsGrouped) {
  static const struct {
    size_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {30000, "30,000"},
               {1234567, "1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(GroupedCount(c.n), c.text) << c.n;
}

}  // namespace
