#include "app/run_summary.h"

#include <cerrno>
#include <chrono>

#include "app/settings.h"
#include "tree/server_kind.h"
#include "output/output_paths.h"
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
  s.startPath = Config.path;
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
  s.startPath = Config.path;
  s.changes.reason = "the run has not ended";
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
  summary.excluded = crawl.counts().excluded;
  summary.listings = crawl.listingFiles();
  // Read by scripts that run elsewhere than the run did.
  for (ListingFileState& listing : summary.listings) listing.path = plat::absolutePath(listing.path);
  // A failed run's files are never whole, even where every write went in.
  if (summary.status == RunStatus::Failed) {
    for (ListingFileState& listing : summary.listings) listing.whole = false;
  }
}

bool lastRunWasIncomplete() {
  std::string text;
  if (plat::readWholeFile(summaryPath(Config.dir, Config.name), text) != 0) return false;
  return text.find("\n  \"status\": \"incomplete\",\n") != std::string::npos;
}

std::string addChanges(RunSummary& summary, bool complete, bool earlierIncomplete) {
  const std::string changesPath = outputPath(Config.dir, Config.name, ChangesSuffix);
  const std::string previousPath = outputPath(Config.dir, Config.name, PreviousSuffix);
  if (complete && earlierIncomplete) {
    summary.changes.reason = "the earlier inventory " + previousPath +
                             " is incomplete (exit status 5): directories it lacks would pass for added";
    complete = false;
  }
  if (!complete) {
    // Nothing of this run to compare: an earlier run's changes would pass for its.
    if (const int error = plat::removePath(changesPath); error != 0 && error != ENOENT) {
      return "cannot remove the changes " + changesPath + ": " + plat::errorText(error);
    }
    return {};
  }
  const ChangesOutcome outcome = writeChanges(previousPath, outputPath(Config.dir, Config.name), changesPath);
  summary.changes.written = outcome.written;
  summary.changes.reason = outcome.reason;
  summary.changes.counts = outcome.counts;
  if (outcome.written) {
    summary.changes.path = changesPath;
    summary.changes.comparedWith = outcome.comparedWith;
  }
  return outcome.error;
}

std::string saveSummary(const RunSummary& summary) {
  const std::string path = summaryPath(Config.dir, Config.name);
  if (const int error = writeSummary(path, summary)) {
    return "cannot write the summary " + path + ": " + plat::errorText(error);
  }
  return {};
}
