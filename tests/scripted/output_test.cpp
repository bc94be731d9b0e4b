// The program as a process against output it cannot write: an unusable Dir
// found before any server hears from it, a second run for the same report,
// the previous report kept through a failed run, a report removed or
// replaced, a disk that fills up and a file size limit, and the summary
// written beside the report.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sstream>
#include <thread>
#include <vector>
#include <cstdio>

#include "scripted/dialogue_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::exactly;
using fixture::readWholeFile;
using fixture::fileText;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;
using fixture::VirtualTree;
using dialogue::End;
using dialogue::Header;
using dialogue::listing;

constexpr auto WaitLimit = 20s;

// A loopback port that takes connections into its backlog and never
// accepts them, so a test can ask afterwards whether anyone connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) == 0) {
      port_ = ntohs(at.sin_port);
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  bool someoneConnected() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};


bool setImmutable(const std::string& path, bool on) {
  const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + path + "' 2>/dev/null";
  return ::geteuid() == 0 && std::system(command.c_str()) == 0;
}

// Waits, bounded, until `ready` holds.
bool waitUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + WaitLimit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A served tree; the server answers every PORT, however many come.
VirtualTree treeOf(std::map<std::string, std::string> listings) {
  VirtualTree tree;
  tree.listings = std::move(listings);
  return tree;
}

// --- found at start-up, before connecting --------------------------------

struct UnusableCase {
  const char* name;
  // Spoils the run's output folder; returns the message after "Configuration error: ".
  std::function<std::string(TorvaneRun&)> spoil;
  bool needsImmutable = false;
};

class UnusableOutputTest : public testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableOutputTest, IsAConfigurationErrorAndNothingIsSent) {
  const UnusableCase& c = GetParam();
  Listener server;
  auto run = TorvaneRun::againstPort(server.port());
  const std::string message = c.spoil(run);
  if (c.needsImmutable && !setImmutable(run.dir(), true)) GTEST_SKIP() << "needs root and chattr +i";
  const RunResult r = run.run();
  if (c.needsImmutable) setImmutable(run.dir(), false);
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 2) << r;
  EXPECT_EQ(r.err, "Configuration error: " + message + "\n") << r;
  EXPECT_FALSE(server.someoneConnected());
  EXPECT_FALSE(fs::exists(run.reportPath() + ".summary.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Output, UnusableOutputTest,
    testing::Values(
        UnusableCase{"dirMissing",
                     [](TorvaneRun& run) {
                       run.set("Dir", run.root() + "/absent");
                       return "cannot use Dir " + run.root() + "/absent: No such file or directory";
                     }},
        UnusableCase{"dirIsAFile",
                     [](TorvaneRun& run) {
                       std::ofstream(run.root() + "/plain") << "x";
                       run.set("Dir", run.root() + "/plain");
                       return "cannot use Dir " + run.root() + "/plain: Not a directory";
                     }},
        UnusableCase{"rivazIsAFile",
                     [](TorvaneRun& run) {
                       std::ofstream(run.dir() + "/RIVAZ") << "x";
                       return "cannot use the folder " + run.dir() + "/RIVAZ: Not a directory";
                     }},
        UnusableCase{"reportIsAFolder",
                     [](TorvaneRun& run) {
                       fs::create_directories(run.reportPath());
                       return "cannot create the report " + run.reportPath() + ": Is a directory";
                     }},
        UnusableCase{"dirNotWritable",
                     [](TorvaneRun& run) { return "cannot write in Dir " + run.dir() + ": Operation not permitted"; },
                     true}),
    [](const testing::TestParamInfo<UnusableCase>& param) { return std::string(param.param.name); });

// --- two runs, one report ---------------------------------------------------

TEST(Output, ASecondRunForTheSameReportStopsBeforeConnecting) {
  // The first run's server keeps it waiting at the greeting.
  ScriptedServer slow;
  slow.pause(1500ms);
  dialogue::loginUnix(slow).serve(treeOf({{"/", unixLine('-', 1, "first.txt")}}));
  slow.start();
  auto first = TorvaneRun::against(slow);
  RunResult firstResult;
  std::thread running([&] { firstResult = first.run(); });

  const std::string lockPath = first.reportPath() + ".lock";
  const bool held = waitUntil([&] {
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
  });
  Listener other;
  auto second = TorvaneRun::againstPort(other.port());
  second.set("Dir", first.dir());
  const RunResult r = held ? second.run() : RunResult{};
  running.join();
  ASSERT_TRUE(held) << "the first run never took its lock";

  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 3) << r;
  EXPECT_EQ(r.err, "Error: another run is writing " + first.reportPath() + "\n") << r;
  EXPECT_FALSE(other.someoneConnected());
  // The first run was left alone: its report is whole and its own.
  ASSERT_TRUE(firstResult.succeeded()) << firstResult;
  const std::string line = "01/15/2024   :  " + std::string(12, ' ') + "1 /first.txt\r\n";
  EXPECT_EQ(firstResult.report, Header + line + End);
}

// --- the previous report ----------------------------------------------------

TEST(Output, APreviousReportOutlivesTheRunsThatFail) {
  ScriptedServer good;
  dialogue::loginUnix(good).serve(treeOf({{"/", unixLine('-', 1, "kept.txt")}}));
  good.start();
  auto firstRun = TorvaneRun::against(good);
  const RunResult first = firstRun.run();
  ASSERT_TRUE(first.succeeded()) << first;
  const std::string report = firstRun.reportPath();

  // Logged in, then the connection is lost: this run's report replaces it.
  ScriptedServer closing;
  dialogue::loginUnix(closing).on("PORT ", "200 ok\r\n").close();
  closing.start();
  auto secondRun = TorvaneRun::against(closing);
  secondRun.set("Dir", firstRun.dir());
  const RunResult second = secondRun.run();
  ASSERT_TRUE(second.exited) << second;
  EXPECT_EQ(second.exitCode, 1) << second;
  EXPECT_EQ(fileText(report + ".previous"), first.report);
  EXPECT_EQ(fileText(report), Header);

  // Never logged in: nothing is renamed.
  int refusedPort = 0;
  {
    Listener gone;
    refusedPort = gone.port();
  }
  auto thirdRun = TorvaneRun::againstPort(refusedPort);
  thirdRun.set("Dir", firstRun.dir());
  const RunResult third = thirdRun.run();
  ASSERT_TRUE(third.exited) << third;
  EXPECT_EQ(third.exitCode, 1) << third;
  EXPECT_EQ(fileText(report + ".previous"), first.report);
  EXPECT_EQ(fileText(report), Header);
}

// --- the report changes under the run -------------------------------------

TEST(Output, AReportRemovedOrReplacedDuringTheRunIsNoSuccess) {
  struct Case {
    const char* name;
    std::function<void(const std::string& report)> meddle;
    const char* what;
  };
  const Case cases[] = {
      {"removed", [](const std::string& report) { fs::remove(report); }, "removed"},
      {"replaced",
       [](const std::string& report) {
         std::ofstream(report + ".new") << "someone else's\n";
         fs::rename(report + ".new", report);
       },
       "replaced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    dialogue::loginUnix(s)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "a")), "226 done\r\n")
        .pause(1500ms)
        .serve(treeOf({{"/a", ""}}));
    s.start();
    auto run = TorvaneRun::against(s);
    RunResult r;
    std::thread running([&] { r = run.run(); });
    const bool listed = waitUntil([&] { return fileText(run.reportPath()).find(" /a\r\n") != std::string::npos; });
    if (listed) c.meddle(run.reportPath());
    running.join();
    ASSERT_TRUE(listed) << r;
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_EQ(r.err, "Error: the report " + run.reportPath() + " was " + c.what + " during the run\n") << r;
    EXPECT_EQ(r.report.find("*** END"), std::string::npos) << r;
    EXPECT_NE(run.summaryText().find("\"status\": \"failed\""), std::string::npos) << run.summaryText();
  }
}

// --- a disk that fills up, a file size limit --------------------------------

// One root of `count` files: a report of about 45 bytes a line.
VirtualTree wideRoot(int count) {
  VirtualTree tree;
  std::string root;
  for (int i = 0; i < count; ++i) root += unixLine('-', 100, "file-" + std::to_string(i) + ".dat");
  tree.listings["/"] = root;
  return tree;
}

void expectStoppedAtAWholeLine(const RunResult& r, const std::string& report, const std::string& reportPath,
                               const std::string& reason) {
  ASSERT_TRUE(r.exited) << r;  // SIGXFSZ did not kill it
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.err.rfind("Error: cannot write the report " + reportPath + ": " + reason + "\n", 0), 0u) << r;
  ASSERT_GE(report.size(), Header.size()) << r;
  EXPECT_EQ(report.compare(report.size() - 2, 2, "\r\n"), 0) << "a torn last line";
  EXPECT_EQ(report.find("*** END"), std::string::npos);
}

TEST(Output, AFileSizeLimitEndsTheRunWithItsReason) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  struct Case {
    const char* name;
    std::size_t limit;  // bytes any file of the run may hold
    int files;
    bool headerFits;
  };
  const Case cases[] = {
      {"inTheMiddle", 8192, 600, true},
      // Not even the summary that says the run is under way fits: the run
      // ends before the server hears from it.
      {"atTheSummary", 40, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    dialogue::loginUnix(s).serve(wideRoot(c.files));
    s.start();
    auto run = TorvaneRun::against(s);
    run.launcher({"/usr/bin/prlimit", "--fsize=" + std::to_string(c.limit), "--"});
    const RunResult r = run.run();
    s.stop();
    if (c.headerFits) {
      expectStoppedAtAWholeLine(r, r.report, run.reportPath(), "File too large");
      EXPECT_LE(r.report.size(), c.limit);
      // A directory's lines go in together: the root's do not fit, so none is there.
      EXPECT_EQ(r.report, Header) << r;
      // The summary is small enough to get in, and says why.
      const std::string summary = run.summaryText();
      EXPECT_NE(summary.find("\"status\": \"failed\""), std::string::npos) << summary;
      EXPECT_NE(summary.find("\"reason\": \"Error: cannot write the report "), std::string::npos) << summary;
    } else {
      ASSERT_TRUE(r.exited) << r;
      EXPECT_EQ(r.exitCode, 1) << r;
      EXPECT_EQ(r.err, "Error: cannot write the summary " + run.reportPath() + ".summary.json: File too large\n")
          << r;
      EXPECT_FALSE(r.reportExists) << r;
      EXPECT_EQ(s.received().find("USER"), std::string::npos) << s.received();
    }
  }
}

// The state file of a resumable run outgrows a file-size limit the report
// keeps under: the run completes and says once that the state file stopped.
TEST(Output, AStateFileThatCannotBeWrittenIsToldAndTheRunCompletes) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  ScriptedServer clean;
  dialogue::loginUnix(clean).serve(wideRoot(40));
  clean.start();
  const RunResult expected = TorvaneRun::against(clean).run();
  ASSERT_TRUE(expected.succeeded()) << expected;
  ASSERT_LT(expected.report.size(), 8192u);

  ScriptedServer s;
  dialogue::loginUnix(s).serve(wideRoot(40));
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Resume", 1).launcher({"/usr/bin/prlimit", "--fsize=8192", "--"});
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.report, expected.report);
  EXPECT_EQ(r.err, "Note: cannot write the state file " + run.reportPath() +
                       ".state: File too large; a resumed run starts from its last whole record\n")
      << r;
  EXPECT_FALSE(std::filesystem::exists(run.reportPath() + ".state"));
}

TEST(Output, AFullDiskEndsTheRunWithItsReason) {
  if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "needs root and unshare";
  ScriptedServer s;
  dialogue::loginUnix(s).serve(wideRoot(600));
  s.start();
  auto run = TorvaneRun::against(s);
  // A small tmpfs over Dir, seen only by this run; what it held is copied out.
  const std::string copied = run.root() + "/copied";
  run.launcher({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                "d=$1; o=$2; shift 2; mount -t tmpfs -o size=16k tmpfs \"$d\" || exit 99; \"$@\"; rc=$?; "
                "cp -r \"$d/RIVAZ\" \"$o\"; exit $rc",
                "sh", run.dir(), copied});
  const RunResult r = run.run();
  if (r.exited && r.exitCode == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  expectStoppedAtAWholeLine(r, fileText(copied + "/127.0.0.1"), run.reportPath(), "No space left on device");
}

// --- the summary ----------------------------------------------------------

TEST(Output, EveryEndLeavesASummaryBesideTheReport) {
  ScriptedServer s;
  dialogue::loginUnix(s).serve(
      treeOf({{"/", unixLine('d', 1, "a") + unixLine('-', 1234, "f")}, {"/a", unixLine('-', 66, "g")}}));
  s.start();
  auto run = TorvaneRun::against(s);
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  const std::string summary = run.summaryText();
  for (const char* field : {"\"status\": \"complete\",", "\"exit_status\": 0,", "\"reason\": \"\",",
                            "\"server_kind\": \"Unix\",", "\"files\": 2,", "\"directories\": 1,",
                            "\"bytes\": 1300,", "\"missing\": [],"}) {
    EXPECT_NE(summary.find(field), std::string::npos) << field << "\n" << summary;
  }
  EXPECT_FALSE(fs::exists(run.reportPath() + ".summary.json.tmp"));

  // A run that fails replaces it with its own, with the message that said why.
  ScriptedServer closing;
  closing.greet("220 hi\r\n").on(exactly("USER anonymous"), "530 go away\r\n");
  closing.start();
  auto failing = TorvaneRun::against(closing);
  failing.set("Dir", run.dir());
  const RunResult f = failing.run();
  ASSERT_TRUE(f.exited) << f;
  EXPECT_EQ(f.exitCode, 1) << f;
  const std::string failed = run.summaryText();
  EXPECT_NE(failed.find("\"status\": \"failed\","), std::string::npos) << failed;
  EXPECT_NE(failed.find("\"exit_status\": 1,"), std::string::npos) << failed;
  EXPECT_NE(failed.find("\"reason\": \"" + f.err.substr(0, f.err.find('\n')) + "\","), std::string::npos)
      << failed << f;
  EXPECT_NE(failed.find("\"server_kind\": \"\","), std::string::npos) << failed;
}

// --- the command line and standard error -----------------------------------

TEST(Output, AnUnknownOptionPrintsTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;  // before the usage; empty: none
  };
  const Case cases[] = {
      // A short option names itself as a long one does: the usage alone
      // would leave the user to guess which word was wrong.
      {{"-x"}, "torvane: unknown option -x\n"},
      {{"-h"}, "torvane: unknown option -h\n"},
      {{"-V"}, "torvane: unknown option -V\n"},
      {{"site.ini", "-p", "2121"}, "torvane: unknown option -p\n"},
      {{"--helps"}, "torvane: unknown option --helps\n"},
      {{"--help", "site.ini"}, "torvane: --help stands alone\n"},
      {{"--dir"}, "torvane: --dir needs a value\n"},
      {{"--password=secret", "--dir=/o"},
       "torvane: the password is never taken from the command line: give it in the INI file, in "
       "TORVANE_PASSWORD or in a file named by --password-file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto run = TorvaneRun::againstPort(21);
    run.arguments(c.args);
    const RunResult r = run.run();
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.exitCode, 2) << r;
    EXPECT_EQ(r.err.rfind(c.firstLine + "Usage: torvane [OPTIONS] [INI-FILE]\n", 0), 0u) << r;
    EXPECT_EQ(r.out, "") << r;
  }
}

// Standard error closed by its reader (torvane ... 2>&1 | head -0): the
// message cannot be read, but the exit status must still tell.
TEST(Output, AClosedStandardErrorDoesNotKillTheRun) {
  char pattern[] = "/tmp/torvane-sigpipe-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string ini = folder + "/torvane.ini";
  std::ofstream(ini) << "[General]\nDir=" << folder << "/absent\n";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // what a shell gives it
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    ::execl(TORVANE_BINARY, TORVANE_BINARY, ini.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::remove_all(folder);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace

namespace {

// The counts of one "Progress: ..." line, in its order.
struct ProgressCounts {
  unsigned long long listed = 0, queued = 0, entries = 0, bytes = 0, retries = 0;
};

std::vector<ProgressCounts> progressLines(const std::string& err) {
  std::vector<ProgressCounts> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    ProgressCounts c;
    if (std::sscanf(line.c_str(), "Progress: %llu listed, %llu queued, %llu entries, %llu bytes, %llu retries, ",
                    &c.listed, &c.queued, &c.entries, &c.bytes, &c.retries) == 5) {
      lines.push_back(c);
    }
  }
  return lines;
}

}  // namespace

// A crawl of a few seconds (each listing's final reply comes late): lines
// come while it runs, never count more than it found, and the last one adds
// up to the report and the summary.
TEST(Progress, LinesWhileTheCrawlRunsAddUpToTheReport) {
  auto slow = [](std::string lines) {
    fixture::DataStep d = dialogue::listing(std::move(lines));
    d.gap = 1200ms;
    return d;
  };
  fixture::DataStep none;
  none.connect = false;
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n",
              slow(unixLine('d', 512, "a") + unixLine('-', 1000, "f") + unixLine('d', 512, "b")), "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /a"), "425 no data connection\r\n", none, "")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /a"), "150 go\r\n", slow(unixLine('-', 7, "x") + unixLine('-', 3, "y")), "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /b"), "150 go\r\n", slow(unixLine('-', 20, "z")), "226 done\r\n")
      .on("PORT ", "200 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.arguments({"--progress", run.iniPath()});
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  ASSERT_EQ(r.report, Header +
                          "01/15/2024   :          <DIR> /a\r\n"
                          "01/15/2024   :           1000 /f\r\n"
                          "01/15/2024   :          <DIR> /b\r\n"
                          "01/15/2024   :              7 /a/x\r\n"
                          "01/15/2024   :              3 /a/y\r\n"
                          "01/15/2024   :             20 /b/z\r\n" +
                          End);

  const std::vector<ProgressCounts> lines = progressLines(r.err);
  ASSERT_GE(lines.size(), 2u) << r;
  for (const ProgressCounts& c : lines) {
    EXPECT_LE(c.listed + c.queued, 3u) << r.err;
    EXPECT_LE(c.entries, 6u) << r.err;
    EXPECT_LE(c.bytes, 1030u) << r.err;
  }
  const ProgressCounts& last = lines.back();
  EXPECT_EQ(last.listed, 3u);
  EXPECT_EQ(last.queued, 0u);
  EXPECT_EQ(last.entries, 6u);
  EXPECT_EQ(last.bytes, 1030u);
  EXPECT_EQ(last.retries, 1u);
  std::string summary;
  ASSERT_TRUE(readWholeFile(run.reportPath() + ".summary.json", summary));
  EXPECT_NE(summary.find("\"directories_listed\": 3,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"retries\": 1,"), std::string::npos) << summary;
}

// Options alone, no INI file: the run takes everything from them.
TEST(Options, ARunNeedsNoIniFile) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      // Without an INI file ListOptions takes its default: -a for a Unix server.
      .onList(exactly("LIST -a /"), "150 go\r\n", dialogue::listing(unixLine('-', 5, "f")), "226 done\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.arguments({"--host", "127.0.0.1", "--port=" + std::to_string(s.port()), "--dir", run.dir(), "--timeout=10",
                 "--output=jsonl"});
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.report, Header + "01/15/2024   :              5 /f\r\n" + End);
  std::string jsonl;
  ASSERT_TRUE(readWholeFile(run.reportPath() + ".jsonl", jsonl));
  EXPECT_EQ(jsonl.rfind("{\"path\":\"/f\",\"type\":\"file\",\"size\":5,", 0), 0u) << jsonl;
}

// Two servers on one host, told apart by Name: each run has its own report
// and companions, and each header still names the server it listed.
TEST(Output, NameGivesServersOnOneHostTheirOwnReports) {
  auto scripted = [](const std::string& file) {
    auto s = std::make_unique<ScriptedServer>();
    dialogue::loginUnix(*s)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /"), "150 go\r\n", dialogue::listing(unixLine('-', 5, file)), "226 done\r\n");
    s->start();
    return s;
  };
  const auto first = scripted("one.txt");
  const auto second = scripted("two.txt");
  auto run = TorvaneRun::against(*first);
  run.set("Name", "ftp-first").set("Output", "jsonl,ncdu");
  const RunResult r1 = run.run();
  ASSERT_TRUE(r1.succeeded()) << r1;
  // The second run writes into the same folder under the option's name.
  auto again = TorvaneRun::against(*second);
  again.set("Dir", run.dir());
  again.arguments({"--name", "ftp-second", again.iniPath()});
  const RunResult r2 = again.run();
  ASSERT_TRUE(r2.succeeded()) << r2;
  const std::string folder = run.dir() + "/RIVAZ/";
  EXPECT_EQ(fileText(folder + "ftp-first"), Header + "01/15/2024   :              5 /one.txt\r\n" + End);
  EXPECT_EQ(fileText(folder + "ftp-second"), Header + "01/15/2024   :              5 /two.txt\r\n" + End);
  EXPECT_TRUE(fs::exists(folder + "ftp-first.summary.json"));
  EXPECT_TRUE(fs::exists(folder + "ftp-first.jsonl"));
  // ncdu's tree still names the server, not the files' name.
  EXPECT_NE(fileText(folder + "ftp-first.ncdu.json").find("\"name\":\"ftp://127.0.0.1/\""), std::string::npos);
  EXPECT_TRUE(fs::exists(folder + "ftp-second.summary.json"));
  EXPECT_FALSE(fs::exists(folder + "127.0.0.1")) << "Host names no file once Name is given";
}

// A relative Dir is the run's own working folder's: the summary names its
// files from the root, and so does standard error name the summary, so a
// script that reads them elsewhere finds them.
TEST(Output, TheSummaryNamesItsFilesFromTheRoot) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", dialogue::listing(unixLine('-', 5, "f") + "no entry at all\r\n"),
              "226 done\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  fs::create_directories(run.root() + "/out");
  run.set("Dir", "./out").set("Output", "jsonl,csv");
  const RunResult r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;  // the line not understood
  const std::string folder = run.root() + "/out/RIVAZ/127.0.0.1";
  ASSERT_EQ(folder.front(), '/');
  EXPECT_NE(r.err.find("Note: 1 listing line was not understood, listed in " + folder + ".summary.json\n"),
            std::string::npos)
      << r;
  const std::string summary = fileText(folder + ".summary.json");
  EXPECT_NE(summary.find("{\"path\": \"" + folder + ".jsonl\", \"whole\": true}"), std::string::npos) << summary;
  EXPECT_NE(summary.find("{\"path\": \"" + folder + ".csv\", \"whole\": true}"), std::string::npos) << summary;
}

// A listing file that cannot be made ends the run like the report would:
// said at once, no end marker, and the summary does not call it whole.
TEST(Output, AListingFileThatCannotBeWrittenEndsTheRun) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", dialogue::listing(unixLine('-', 5, "f")), "226 done\r\n")
      .on("PORT ", "200 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Output", "report,csv");
  // A folder where the file should be: it cannot be created.
  fs::create_directories(run.reportPath() + ".csv");
  const RunResult r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: cannot create " + run.reportPath() + ".csv: Is a directory\n"), std::string::npos) << r;
  EXPECT_EQ(r.report.find("*** END"), std::string::npos) << r;
  std::string summary;
  ASSERT_TRUE(readWholeFile(run.reportPath() + ".summary.json", summary));
  EXPECT_NE(summary.find("{\"path\": \"" + run.reportPath() + ".csv\", \"whole\": false}"), std::string::npos)
      << summary;
}

// A run whose summary cannot be written leaves a script nothing to check
// the report by: it never ends with 0, however whole the report is.
// A summary that cannot be written is never a success: neither the one that
// says "running" before the server is asked anything, nor the final one
// that a run which listed everything writes at its end.
struct UnwritableSummary {
  const char* name;
  bool fromTheStart;  // else a folder takes the summary's place mid-crawl
};

class SummaryNotWritten : public ::testing::TestWithParam<UnwritableSummary> {};

TEST_P(SummaryNotWritten, IsNoSuccess) {
  ScriptedServer s;
  // The pause holds the listing back, so the folder lands while the crawl
  // is under way: only the final summary then meets it.
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .pause(800ms)
      .onList(exactly("LIST /"), "150 go\r\n", dialogue::listing(unixLine('-', 5, "f")), "226 done\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  // A folder where the summary should be: nothing can be renamed over it.
  const std::string summary = run.reportPath() + ".summary.json";
  if (GetParam().fromTheStart) {
    fs::create_directories(summary);
  } else {
    run.killWhen([&] {
      std::error_code ec;
      if (s.received().find("PORT ") != std::string::npos && fs::is_regular_file(summary, ec)) {
        fs::remove(summary, ec);
        fs::create_directories(summary, ec);
      }
      return false;  // only a hook: the run is never killed
    });
  }
  const RunResult r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: cannot write the summary " + summary + ": Is a directory\n"), std::string::npos) << r;
  if (!GetParam().fromTheStart) {
    // The crawl itself went to its end: the report is whole.
    EXPECT_NE(r.report.find("/f"), std::string::npos) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(Output, SummaryNotWritten,
                         ::testing::Values(UnwritableSummary{"atTheStart", true},
                                           UnwritableSummary{"atTheEnd", false}),
                         [](const testing::TestParamInfo<UnwritableSummary>& param) { return std::string(param.param.name); });
