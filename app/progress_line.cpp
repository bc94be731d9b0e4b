/*
 * Formats a crawl's counters, elapsed time and average entry rate as one line of text; a line over
 * 255 characters is cut.
 */
#include "app/progress_line.h"

#include <cstdio>

namespace {

constexpr std::size_t LineSize = 256;

}  // namespace

std::string progressCounts(const CrawlProgress& p, double elapsedSeconds) {
  // Converting a negative double such as -5.0 to an unsigned type is undefined, so it becomes zero
  // first.
  if (elapsedSeconds < 0) elapsedSeconds = 0;
  // Drops the fraction for the clock only: 3725.9 becomes 3725, shown as 1:02:05.
  const auto whole = static_cast<unsigned long long>(elapsedSeconds);
  // No rate before a tenth of a second has passed: it would mean nothing.
  const double rate = elapsedSeconds >= 0.1 ? static_cast<double>(p.entries) / elapsedSeconds : 0.0;
  char line[LineSize];
  std::snprintf(line, sizeof line,
                "%llu listed, %llu queued, %llu entries, %llu bytes, %llu retries, %llu:%02llu:%02llu, %.1f entries/s",
                static_cast<unsigned long long>(p.listed), static_cast<unsigned long long>(p.queued),
                static_cast<unsigned long long>(p.entries), static_cast<unsigned long long>(p.bytes),
                static_cast<unsigned long long>(p.retries), whole / 3600, whole / 60 % 60, whole % 60, rate);
  return line;
}
