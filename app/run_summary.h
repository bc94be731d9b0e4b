// The summary of a run as the shell knows it at the end: how it ended, what
// the client and the report counted. Assembled here so that the exit path
// stays a few calls; written beside the report while its lock is held.
#pragma once
#include <cstdint>
#include <string>

#include "app/main_window.h"
#include "crawl/crawl.h"
#include "output/summary.h"
#include "tree/server_kind.h"

// Seconds since 1970-01-01 UTC, for the start and end times.
std::int64_t secondsSinceEpoch();

// `kind` is KindUnknown when no server was identified (a start-up failure).
// The paths of missing directories and the lines not understood are added by
// their owners.
RunSummary summaryOfRun(const RunEnd& end, const RunOutcome& outcome, ServerKind kind, std::int64_t startTime);

// What the summary says from the moment the run holds its lock until it
// ends: running, this process, the start, and the chosen files not whole.
RunSummary runningSummary(const Crawl& crawl, std::int64_t startTime);

// The crawl's own account: what its report's lines hold, every missing
// directory with its reason, every
// line not understood with its directory, the listings and the retries, and
// whether each JSON Lines and CSV file is whole.
void addCrawlFindings(RunSummary& summary, const Crawl& crawl);

// Writes <Config.dir>/RIVAZ/<Config.host>.summary.json; empty on success,
// else the text of the error to show.
std::string saveSummary(const RunSummary& summary);
