// What a run that does not end by itself leaves for the scripts that read its
// files, against a real server (pyftpdlib on loopback). A run killed with
// SIGKILL at any moment leaves a summary that says "running" (with its
// process id), or its own final word, never the last run's "complete"; the
// last finished inventory survives any number of torn runs as .previous, with
// its JSON Lines and CSV files; a resumed run replaces its own torn report
// without rotating it.
//
// The kill points: the server paused (SIGSTOP) so the run waits for the
// greeting; a listing the server never answers so the run stands in the
// middle of the crawl; and, where no outside event can hold the run, the
// program's own test seam TORVANE_TEST_KILL_AT (platform/this_process.h),
// which raises SIGKILL at a named point: "end-marker" (every listing written,
// the marker not yet), "running-summary" and "final-summary" (the summary's
// new text synced beside it, not yet renamed over it).
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

namespace fs = std::filesystem;

constexpr const char* EndLine = "*** END WRITE DIRECTORY WITH NO ERROR ***\r\n";
constexpr const char* StalledDir = "/b";
// A line of the root's listing: once it is in the report, the crawl stands
// in /b (the directories come in the server's order; none after /b can be
// written before it).
constexpr const char* LineBeforeTheStall = "/top.txt\r\n";

bool endsWithMarker(const std::string& report) {
  return report.size() >= std::string(EndLine).size() && report.ends_with(EndLine);
}

// The value of a top-level key of the summary, as written ("\"running\"", "17", "null").
std::string summaryField(const std::string& summary, const std::string& key) {
  const std::string head = "\n  \"" + key + "\": ";
  const std::size_t at = summary.find(head);
  if (at == std::string::npos) return "<no " + key + ">";
  const std::size_t from = at + head.size();
  const std::size_t end = summary.find_first_of(",\n", from);
  return summary.substr(from, end - from);
}

// The run under way stands in the stalled listing: its own report (the last
// one, complete, had the marker) holds the lines written before it.
bool standsInTheStall(const std::string& report) {
  const std::string text = fileText(report);
  return text.find(LineBeforeTheStall) != std::string::npos && !endsWithMarker(text) &&
         summaryField(fileText(report + ".summary.json"), "status") == "\"running\"";
}

// The files a run leaves beside its report, read at one moment.
struct Files {
  std::string report, previous, summary;
  std::string jsonl, csv, previousJsonl, previousCsv;
  bool jsonlThere = false, csvThere = false, previousJsonlThere = false, previousCsvThere = false;
  bool previousThere = false;
};

Files filesOf(const TorvaneRun& run) {
  const std::string base = run.reportPath();
  Files f;
  f.report = fileText(base);
  f.previousThere = readWholeFile(base + ".previous", f.previous);
  f.summary = fileText(base + ".summary.json");
  f.jsonlThere = readWholeFile(base + ".jsonl", f.jsonl);
  f.csvThere = readWholeFile(base + ".csv", f.csv);
  f.previousJsonlThere = readWholeFile(base + ".previous.jsonl", f.previousJsonl);
  f.previousCsvThere = readWholeFile(base + ".previous.csv", f.previousCsv);
  return f;
}

// A summary that says a run is under way, written by `pid`, which is gone:
// how a script tells a killed run.
void expectKilledWhileRunning(const std::string& summary, int pid, bool withListings) {
  EXPECT_EQ(summaryField(summary, "status"), "\"running\"") << summary;
  EXPECT_EQ(summaryField(summary, "exit_status"), "null") << summary;
  EXPECT_EQ(summaryField(summary, "end"), "null") << summary;
  EXPECT_EQ(summaryField(summary, "pid"), std::to_string(pid)) << summary;
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(summary.find("\"whole\": true"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("\"whole\": false") != std::string::npos, withListings) << summary;
}

class InterruptedRunBase : public ::testing::Test {
 protected:
  void SetUp() override {
    TORVANE_REQUIRE_REAL_SERVER(RealKind::Pyftpdlib);
    tree_.file("top.txt", 10)
        .dir("a")
        .file("a/a1.txt", 11)
        .dir("b")
        .file("b/b1.txt", 12)
        .dir("b/deep")
        .file("b/deep/d.txt", 13)
        .dir("c")
        .file("c/c1.txt", 14);
    server_ = std::make_unique<RealServer>(RealKind::Pyftpdlib, tree_.root());
    server_->stallListingOf(StalledDir);
    ASSERT_EQ(server_->start(), "");
  }
  void TearDown() override {
    // A paused server must take its end.
    if (server_) {
      for (const pid_t pid : server_->processes()) ::kill(pid, SIGCONT);
    }
  }

  // Every night's run writes into the same folder: the first one's.
  TorvaneRun& night(const std::string& outputs) {
    run_.port(server_->port()).user("anonymous", "torvane@localhost").set("Output", outputs).trace(1);
    run_.killWhen({}).environment("TORVANE_TEST_KILL_AT", "");
    server_->stalling(false);
    return run_;
  }

  // A run that ends by itself with exit status 0.
  RunResult completeNight(const std::string& outputs) {
    const RunResult r = night(outputs).run();
    EXPECT_TRUE(r.succeeded()) << r;
    EXPECT_TRUE(endsWithMarker(r.report)) << r;
    EXPECT_EQ(summaryField(fileText(run_.reportPath() + ".summary.json"), "status"), "\"complete\"");
    return r;
  }

  // A run that stands in /b until it is killed.
  RunResult killedMidCrawl(const std::string& outputs) {
    TorvaneRun& run = night(outputs);
    server_->stalling(true);
    const std::string report = run.reportPath();
    run.killWhen([report] { return standsInTheStall(report); });
    const RunResult r = run.run();
    EXPECT_TRUE(r.killedWhenAsked) << r;
    EXPECT_EQ(r.signal, SIGKILL) << r;
    server_->stalling(false);
    return r;
  }

  FixtureTree tree_;
  std::unique_ptr<RealServer> server_;
  TorvaneRun run_;
};

// --- a run killed at each point ------------------------------------------------

enum class Hold {
  ServerPaused,  // SIGSTOP: the greeting never comes
  ListingStalled,
  None,          // the program's kill point decides
};

struct KillPoint {
  const char* name;
  Hold hold;
  const char* killAt;    // TORVANE_TEST_KILL_AT, or "" for none
  bool reportTouched;    // the run got as far as replacing the report
  bool reportEnded;      // and its report has the end marker
  bool summaryRunning;   // the summary says "running" (else it is the last run's, which still stands)
};

const KillPoint KillPoints[] = {
    // Logged in not yet: nothing but the summary is touched.
    {"beforeLogin", Hold::ServerPaused, "", false, false, true},
    {"midCrawl", Hold::ListingStalled, "", true, false, true},
    {"beforeTheEndMarker", Hold::None, "end-marker", true, false, true},
    // The summary that says "running" is not in place yet, but neither is
    // anything else: the last run's summary still tells the files as they are.
    {"replacingTheRunningSummary", Hold::None, "running-summary", false, false, false},
    {"replacingTheFinalSummary", Hold::None, "final-summary", true, true, true},
};

struct KillCase {
  KillPoint point;
  const char* outputs;
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.point.name << " with Output=" << c.outputs; }

std::vector<KillCase> killCases() {
  std::vector<KillCase> cases;
  for (const KillPoint& point : KillPoints) {
    for (const char* outputs : {"report", "jsonl,csv"}) cases.push_back({point, outputs});
  }
  return cases;
}

class KilledRun : public InterruptedRunBase, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledRun, LeavesNoFileThatPassesForComplete) {
  const KillCase& c = GetParam();
  const bool listings = std::string(c.outputs) != "report";
  const RunResult first = completeNight(c.outputs);
  const Files before = filesOf(run_);
  ASSERT_FALSE(before.previousThere);
  ASSERT_EQ(before.jsonlThere, listings);

  TorvaneRun& killed = night(c.outputs);
  const std::string summaryPath = killed.reportPath() + ".summary.json";
  switch (c.point.hold) {
    case Hold::ServerPaused:
      for (const pid_t pid : server_->processes()) ::kill(pid, SIGSTOP);
      killed.killWhen([summaryPath] { return fileText(summaryPath).find("\"running\"") != std::string::npos; });
      break;
    case Hold::ListingStalled: {
      server_->stalling(true);
      const std::string report = killed.reportPath();
      killed.killWhen([report] { return standsInTheStall(report); });
      break;
    }
    case Hold::None:
      killed.environment("TORVANE_TEST_KILL_AT", c.point.killAt);
      break;
  }
  const RunResult r = killed.run();
  for (const pid_t pid : server_->processes()) ::kill(pid, SIGCONT);
  server_->stalling(false);
  ASSERT_FALSE(r.exited) << r;
  ASSERT_EQ(r.signal, SIGKILL) << r;

  const Files after = filesOf(run_);
  if (c.point.summaryRunning) expectKilledWhileRunning(after.summary, r.pid, listings);
  else EXPECT_EQ(after.summary, before.summary);

  if (!c.point.reportTouched) {
    // The last run's files, all of them as it left them.
    EXPECT_EQ(after.report, first.report);
    EXPECT_FALSE(after.previousThere);
    EXPECT_EQ(after.jsonl, before.jsonl);
    EXPECT_EQ(after.csv, before.csv);
  } else {
    EXPECT_EQ(endsWithMarker(after.report), c.point.reportEnded) << after.report;
    EXPECT_EQ(after.previous, first.report);
    // This run's listing files beside its report, the finished run's beside
    // the previous one.
    EXPECT_EQ(after.jsonlThere, listings);
    EXPECT_EQ(after.csvThere, listings);
    EXPECT_EQ(after.previousJsonlThere, listings);
    EXPECT_EQ(after.previousJsonl, before.jsonl);
    EXPECT_EQ(after.previousCsv, before.csv);
    if (!c.point.reportEnded) {
      EXPECT_NE(after.report, first.report);
    }
  }

  // The next night: the last finished report is the previous one, whatever
  // the killed run left.
  const RunResult next = completeNight(c.outputs);
  EXPECT_EQ(next.report, first.report);
  const Files then = filesOf(run_);
  EXPECT_EQ(then.previous, first.report);
  EXPECT_EQ(then.previousJsonlThere, listings);
  EXPECT_EQ(then.previousJsonl, before.jsonl);
  EXPECT_EQ(then.previousCsv, before.csv);
  EXPECT_EQ(then.jsonl, before.jsonl);
  EXPECT_EQ(then.csv, before.csv);
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRun, ::testing::ValuesIn(killCases()),
                         [](const ::testing::TestParamInfo<KillCase>& param) {
                           std::string name = param.param.point.name;
                           const bool reportOnly = std::string(param.param.outputs) == "report";
                           return name + (reportOnly ? "_reportOnly" : "_withListings");
                         });

// --- failed nights, a resume, and listing files chosen no more ----------------

class OutputsParam : public InterruptedRunBase, public ::testing::WithParamInterface<const char*> {};

// One complete night, then one killed and one that fails by itself (its
// listing stalls past Timeout, with no replacement allowed): the complete
// inventory is still the previous one, and the next complete night keeps it.
TEST_P(OutputsParam, TwoFailedNightsAfterACompleteOneKeepTheCompleteInventory) {
  const char* outputs = GetParam();
  const bool listings = std::string(outputs) != "report";
  const RunResult first = completeNight(outputs);
  const Files complete = filesOf(run_);

  const RunResult killed = killedMidCrawl(outputs);
  expectKilledWhileRunning(fileText(run_.reportPath() + ".summary.json"), killed.pid, listings);

  TorvaneRun& failing = night(outputs);
  failing.timeout(1).set("Reconnect", 0);
  server_->stalling(true);
  const RunResult failed = failing.run();
  server_->stalling(false);
  ASSERT_TRUE(failed.exited) << failed;
  EXPECT_EQ(failed.exitCode, 1) << failed;
  const Files afterFailures = filesOf(run_);
  EXPECT_EQ(summaryField(afterFailures.summary, "status"), "\"failed\"") << afterFailures.summary;
  EXPECT_EQ(afterFailures.summary.find("\"whole\": true"), std::string::npos) << afterFailures.summary;
  EXPECT_FALSE(endsWithMarker(afterFailures.report));
  EXPECT_NE(afterFailures.report.find(LineBeforeTheStall), std::string::npos) << afterFailures.report;
  EXPECT_EQ(afterFailures.previous, first.report);
  EXPECT_EQ(afterFailures.previousJsonlThere, listings);
  EXPECT_EQ(afterFailures.previousJsonl, complete.jsonl);
  EXPECT_EQ(afterFailures.previousCsv, complete.csv);

  failing.timeout(10).unset("Reconnect");
  const RunResult next = completeNight(outputs);
  EXPECT_EQ(next.report, first.report);
  EXPECT_EQ(fileText(run_.reportPath() + ".previous"), first.report);
}

// A run killed in the middle and resumed: the resumed run replaces the torn
// report in its place, so the complete one before it stays the previous one.
TEST_P(OutputsParam, AResumeAfterAKillKeepsTheCompleteInventoryBeforeIt) {
  const char* outputs = GetParam();
  const bool listings = std::string(outputs) != "report";
  run_.set("Resume", 1);
  const RunResult first = completeNight(outputs);
  const Files complete = filesOf(run_);
  const std::string state = run_.reportPath() + ".state";
  EXPECT_FALSE(fs::exists(state));

  const RunResult killed = killedMidCrawl(outputs);
  EXPECT_TRUE(fs::exists(state));
  const std::string torn = fileText(run_.reportPath());
  EXPECT_FALSE(endsWithMarker(torn));

  const RunResult resumed = completeNight(outputs);
  EXPECT_NE(resumed.trace.find("Resuming: "), std::string::npos) << resumed;
  EXPECT_EQ(resumed.report, first.report);
  EXPECT_FALSE(fs::exists(state));
  const Files after = filesOf(run_);
  EXPECT_EQ(after.previous, first.report) << "not the torn report:\n" << torn;
  EXPECT_EQ(after.previousJsonlThere, listings);
  EXPECT_EQ(after.previousJsonl, complete.jsonl);
  EXPECT_EQ(after.previousCsv, complete.csv);
  EXPECT_EQ(after.jsonl, complete.jsonl);
  EXPECT_EQ(after.csv, complete.csv);
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputsParam, ::testing::Values("report", "jsonl,csv"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param) == "report" ? "reportOnly" : "withListings";
                         });

// Listing files no longer chosen do not stay beside a report they are not
// of: they go with their report to .previous, and out with the next one.
TEST_F(InterruptedRunBase, ListingFilesChosenNoMoreLeaveWithTheirReport) {
  completeNight("jsonl,csv");
  const Files withListings = filesOf(run_);
  ASSERT_TRUE(withListings.jsonlThere);

  completeNight("report");
  const Files without = filesOf(run_);
  EXPECT_FALSE(without.jsonlThere);
  EXPECT_FALSE(without.csvThere);
  EXPECT_EQ(without.previousJsonl, withListings.jsonl);
  EXPECT_EQ(without.previousCsv, withListings.csv);
  // The changes file is no listing: the summary names none of those.
  EXPECT_NE(without.summary.find("\"listings\": []"), std::string::npos) << without.summary;

  completeNight("report");
  const Files later = filesOf(run_);
  EXPECT_FALSE(later.previousJsonlThere);
  EXPECT_FALSE(later.previousCsvThere);

  // A run killed with the files chosen, then one without them: the torn
  // run's files go with its report, and none is left to pass for current.
  killedMidCrawl("jsonl,csv");
  EXPECT_TRUE(filesOf(run_).jsonlThere);
  completeNight("report");
  const Files afterKill = filesOf(run_);
  EXPECT_FALSE(afterKill.jsonlThere);
  EXPECT_FALSE(afterKill.csvThere);
  EXPECT_FALSE(afterKill.previousJsonlThere);
  EXPECT_FALSE(afterKill.previousCsvThere);
}

}  // namespace
}  // namespace fixture
