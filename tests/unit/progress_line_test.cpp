// The progress line's counts, elapsed time and rate as a reader sees them.
#include "app/progress_line.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressCounts, SaysEveryCountTheTimeAndTheRate) {
  struct Case {
    const char* name;
    CrawlProgress progress;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {"start", {}, 0, "0 listed, 0 queued, 0 entries, 0 bytes, 0 retries, 0:00:00, 0.0 entries/s"},
      {"running", {12, 3, 140, 1234567, 2}, 5.0,
       "12 listed, 3 queued, 140 entries, 1234567 bytes, 2 retries, 0:00:05, 28.0 entries/s"},
      // Hours are not wrapped, minutes and seconds are two digits.
      {"long", {1, 0, 36000, 5000000000ULL, 0}, 36061.5,
       "1 listed, 0 queued, 36000 entries, 5000000000 bytes, 0 retries, 10:01:01, 1.0 entries/s"},
      // Too soon for a rate that means anything; a clock that went back is no time.
      {"tooSoon", {0, 1, 50, 0, 0}, 0.05, "0 listed, 1 queued, 50 entries, 0 bytes, 0 retries, 0:00:00, 0.0 entries/s"},
      {"clockBack", {0, 1, 5, 0, 0}, -3, "0 listed, 1 queued, 5 entries, 0 bytes, 0 retries, 0:00:00, 0.0 entries/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressCounts(c.progress, c.seconds), c.line) << c.name;
}

}  // namespace
