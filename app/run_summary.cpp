#include "app/run_summary.h"

#include <chrono>

#include "app/settings.h"
#include "tree/server_kind.h"
#include "output/report.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/this_process.h"

std::int64_t secondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

RunSummary summaryOfRun(const RunEnd& end, const RunOutcome& outcome, ServerKind kind, std::int64_t startTime) {
  RunSummary s;
  s.exitStatus = outcome.status;
  s.status = outcome.status == ExitComplete     ? RunStatus::Complete
             : outcome.status == ExitIncomplete ? RunStatus::Incomplete
                                                : RunStatus::Failed;
  // The line that said why: the one printed at the end, else the first box.
  if (!outcome.text.empty()) s.reason = outcome.caption + ": " + outcome.text;
  else if (outcome.status != ExitComplete) s.reason = plat::firstMessageBox();
  s.startTime = startTime;
  s.endTime = secondsSinceEpoch();
  if (kind != KindUnknown) s.serverKind = serverKindName(kind);
  auto count = [&](MissingReason reason, int n) {
    s.missingCounts[static_cast<std::size_t>(reason)] = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  };
  count(MissingReason::Refused, end.refusedDirs);
  count(MissingReason::Unreadable, end.unreadableDirs);
  count(MissingReason::GivenUp, end.givenUpDirs);
  count(MissingReason::Loop, end.loopsCut);
  return s;
}

RunSummary runningSummary(const Crawl& crawl, std::int64_t startTime) {
  RunSummary s;
  s.status = RunStatus::Running;
  s.processId = plat::processId();
  s.startTime = startTime;
  s.listings = crawl.listingFiles();
  for (ListingFileState& listing : s.listings) listing.whole = false;
  return s;
}

void addCrawlFindings(RunSummary& summary, const Crawl& crawl) {
  const ReportCounts counts = crawl.report().counts();
  summary.files = counts.files;
  summary.directories = counts.directories;
  summary.links = counts.links;
  summary.bytes = counts.bytes;
  summary.missing = crawl.missing();
  summary.linesNotUnderstood = crawl.linesNotUnderstood();
  summary.linesNotUnderstoodCount = crawl.counts().notUnderstood;
  summary.sameDirectories = crawl.counts().sameDirectories;
  summary.directoriesListed = crawl.counts().listed;
  summary.retries = crawl.counts().retries;
  summary.listings = crawl.listingFiles();
  // Read by scripts that run elsewhere than the run did.
  for (ListingFileState& listing : summary.listings) listing.path = plat::absolutePath(listing.path);
  // A failed run's files are never whole, even where every write went in.
  if (summary.status == RunStatus::Failed) {
    for (ListingFileState& listing : summary.listings) listing.whole = false;
  }
}

std::string saveSummary(const RunSummary& summary) {
  const std::string path = summaryPath(Config.dir, Config.name);
  if (const int error = writeSummary(path, summary)) {
    return "cannot write the summary " + path + ": " + plat::errorText(error);
  }
  return {};
}
