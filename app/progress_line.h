// The line --progress prints every few seconds and the panel shows under its
// labels: how far the crawl has got, in counts that add up to the report's.
#pragma once
#include <string>

#include "crawl/crawl.h"

// Printed every this many ticks of the one-second timer.
constexpr unsigned ProgressEveryTicks = 2;

// "12 listed, 3 queued, 140 entries, 1234567 bytes, 0 retries, 0:00:05, 28.0 entries/s"
std::string progressCounts(const CrawlProgress& progress, double elapsedSeconds);
