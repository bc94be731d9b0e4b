// When the summary calls a JSON Lines or CSV file whole: only once every
// record of a finished run is on the disk, and never for a run that failed,
// even where every write of the file went in.
#include "output/listing_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/main_window.h"
#include "app/run_summary.h"
#include "crawl/crawl.h"
#include "output/report.h"
#include "platform/files.h"
#include "tree/listing_normaliser.h"

namespace {

// The fsync of the file whose path ends with this fails with EIO; every
// other is the system's.
std::string failingSyncOf;

int scriptedFsync(int fd) {
  std::error_code error;
  const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
  if (!failingSyncOf.empty() && !error && path.ends_with(failingSyncOf)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

TEST(ListingFiles, WholeOnlyOnTheDiskAndOnlyForARunThatDidNotFail) {
  const struct {
    const char* name;
    const char* failingSync;  // "": none
    int exitStatus;
    bool whole;
  } cases[] = {
      {"nothingFails", "", ExitComplete, true},
      {"theJsonLinesSyncFails", "/RIVAZ/host.jsonl", ExitStopped, false},
      {"theCsvSyncFails", "/RIVAZ/host.csv", ExitStopped, false},
      // Both files are on the disk by then; the report's end is not.
      {"theReportEndFails", "/RIVAZ/host", ExitStopped, false},
  };
  std::tm today{};
  today.tm_year = 2026 - 1900;
  today.tm_mon = 11;
  today.tm_mday = 23;
  const std::string line = "-rw-r--r--    1 0        0               5 Dec 22 10:00 f";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char pattern[] = "/tmp/torvane-listing-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
      Crawl crawl(dir, "host", nullptr, true, true);
      const int session = crawl.addSession();
      crawl.serverIdentified(ServerIdentity{"host", "127.0.0.1", "anonymous", KindUnix});
      RemoteDir* root = crawl.nextDirectory(session);
      ASSERT_NE(root, nullptr);
      crawl.listingOpened(session, root);
      ListingEntry entry;
      ASSERT_TRUE(parseListingLine(line, KindUnix, today, entry));
      crawl.listingEntry(session, root, entry, line);
      crawl.listingEnded(session, root);
      failingSyncOf = c.failingSync;
      plat::FileCalls calls = plat::systemFileCalls();
      calls.fsync = scriptedFsync;
      {
        const plat::ScopedFileCalls scripted(calls);
        EXPECT_TRUE(crawl.sessionFinished(session));
      }
      // As the program ends a run.
      RunEnd end;
      end.reason = StopReason::Finished;
      end.reportFailed = crawl.report().failed();
      RunSummary summary = summaryOfRun(end, outcomeOf(end, 0), KindUnix, 0);
      addCrawlFindings(summary, crawl);
      EXPECT_EQ(summary.exitStatus, c.exitStatus);
      ASSERT_EQ(summary.listings.size(), 2u);
      for (const ListingFileState& file : summary.listings) EXPECT_EQ(file.whole, c.whole) << file.path;
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
