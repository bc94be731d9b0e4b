// Runs cut off hard against a real server. A session process killed in the
// middle of a crawl (vsftpd forks one per control connection, so killing it
// is the server's end going away at once) is replaced, and the report is the
// one an undisturbed run writes. A run itself killed with SIGKILL and started
// again with Resume=1 goes on from its state file, to the same report.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/connection_splitter.h"
#include "tests/support/real_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

constexpr int Directories = 300;
constexpr int FilesEach = 4;

// Children of `parent`, read from /proc.
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

// Waits until the server has no session left, so that one of a run before
// counts against no limit of the next; false when one is still there after
// ten seconds.
bool sessionsGone(pid_t listener) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!childrenOf(listener).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// `count` folders under `parent`, each with FilesEach files; their paths.
std::vector<std::string> makeFolders(const std::string& parent, int count) {
  std::vector<std::string> made;
  for (int d = 0; d < count; ++d) {
    const std::string dir = parent + "/dir" + std::to_string(d);
    std::filesystem::create_directory(dir);
    for (int f = 0; f < FilesEach; ++f) std::ofstream(dir + "/file" + std::to_string(f)) << "x";
    made.push_back(dir);
  }
  return made;
}

class ServedWideTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvane-kill-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    makeFolders(root_, Directories);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

// Runs `run` against the vsftpd whose listener is `listener`, kills one
// session process once a few directories are in the report, and checks the
// run still gives the undisturbed report. The run's trace, for more checks.
std::string killOneSessionMidCrawl(pid_t listener, TorvaneRun& run, const RunResult& expected) {
  std::atomic<bool> done{false};
  std::atomic<int> killed{0};
  const std::string report = run.reportPath();
  const std::size_t header = expected.report.find("\r\n\r\n") + 4;
  std::thread killer([&] {
    while (!done) {
      if (fileSize(report) > header + 4000) {
        // The session is the listener's child and the process it forked
        // for the unprivileged side: both go at once, as in a crash of
        // the machine's session, so nobody is left to say a word. Each is
        // stopped before either is killed: one that saw the other die
        // would still tell the client ("500 OOPS: child died"). One
        // session only, killed once any of its processes was signalled.
        for (const pid_t session : childrenOf(listener)) {
          if (::kill(session, SIGSTOP) != 0) continue;  // gone meanwhile
          const std::vector<pid_t> helpers = childrenOf(session);
          for (const pid_t helper : helpers) ::kill(helper, SIGSTOP);
          for (const pid_t helper : helpers) ::kill(helper, SIGKILL);
          ::kill(session, SIGKILL);
          ++killed;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const RunResult r = run.run();
  done = true;
  killer.join();
  EXPECT_EQ(killed, 1) << "the crawl ended before a session could be killed";
  EXPECT_TRUE(r.succeeded()) << "exit " << r.exitCode << ": " << r.err;
  // Thousands of lines: the sizes say enough when they differ.
  EXPECT_TRUE(r.report == expected.report) << r.report.size() << " bytes, expected " << expected.report.size();
  EXPECT_NE(r.trace.find("lost"), std::string::npos) << r.err;
  return r.trace;
}

TEST_F(ServedWideTree, VsftpdSessionKilledMidCrawlIsReplaced) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  RealServer server(RealKind::Vsftpd, root_);
  ASSERT_EQ(server.start(), "");
  const pid_t listener = server.processes().front();

  auto clean = TorvaneRun::againstPort(server.port());
  clean.user("anonymous", "torvane@localhost").set("Listing", "list");
  const RunResult expected = clean.run();
  ASSERT_TRUE(expected.succeeded()) << expected;

  for (const int connections : {1, 4}) {
    SCOPED_TRACE("Connections=" + std::to_string(connections));
    auto run = TorvaneRun::againstPort(server.port());
    run.user("anonymous", "torvane@localhost").set("Listing", "list").set("Connections", connections).trace(1);
    killOneSessionMidCrawl(listener, run, expected);
  }
}

// A run against the FTPS vsftpd of the tests below: explicit TLS checked
// against the test authority, passive mode, LIST.
TorvaneRun& securedPassive(TorvaneRun& run, const TestCertificates& certificates) {
  return run.user("anonymous", "torvane@localhost")
      .set("Listing", "list")
      .set("Mode", "passive")
      .set("TLS", "explicit")
      .set("TLSCAFile", certificates.certificate(Cert::Authority));
}

// With explicit FTPS in passive mode the new session secures its control
// connection again before it logs in, and its data connections resume its
// own TLS session (vsftpd refuses any other). One session, so that only its
// replacement can finish the report.
TEST_F(ServedWideTree, VsftpdTlsSessionKilledMidCrawlIsReplacedWithTls) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  RealServer server(RealKind::Vsftpd, root_);
  const TestCertificates& certificates = TestCertificates::shared();
  server.ftps(Ftps::Explicit, certificates.certificate(Cert::Leaf), certificates.key(Cert::Leaf));
  ASSERT_EQ(server.start(), "");
  const pid_t listener = server.processes().front();
  auto secured = [&](TorvaneRun& run) -> TorvaneRun& { return securedPassive(run, certificates); };

  auto clean = TorvaneRun::againstPort(server.port());
  const RunResult expected = secured(clean).run();
  ASSERT_TRUE(expected.succeeded()) << expected << server.log();

  auto run = TorvaneRun::againstPort(server.port());
  secured(run).set("Connections", 1).trace(1);
  const std::string trace = killOneSessionMidCrawl(listener, run, expected);
  // The replacement secured its own control connection; the server lets
  // nobody log in or list without that, so the whole report shows it did so
  // before its login.
  const std::size_t lost = trace.find("Session 0 lost (");
  ASSERT_NE(lost, std::string::npos) << trace.substr(0, 4000);
  EXPECT_NE(trace.find("Control connection secured", lost), std::string::npos) << trace.substr(lost, 4000);
}

// A replacement whose TLS handshake the server cuts off (after its 234 to
// AUTH TLS) is lost like any other once the report has started: the next one
// secures its connection and the crawl completes. One session, so each step
// is needed: the first is killed mid-crawl, its replacement meets the
// scripted cut, and only the one after it can finish the report. The other
// connections reach vsftpd through the splitter.
TEST_F(ServedWideTree, VsftpdTlsHandshakeCutOffIsALostSession) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  RealServer server(RealKind::Vsftpd, root_);
  const TestCertificates& certificates = TestCertificates::shared();
  server.ftps(Ftps::Explicit, certificates.certificate(Cert::Leaf), certificates.key(Cert::Leaf));
  ASSERT_EQ(server.start(), "");
  const pid_t listener = server.processes().front();
  auto secured = [&](TorvaneRun& run) -> TorvaneRun& { return securedPassive(run, certificates); };
  auto clean = TorvaneRun::againstPort(server.port());
  const RunResult expected = secured(clean).run();
  ASSERT_TRUE(expected.succeeded()) << expected << server.log();

  ScriptedServer cut;
  cut.greet("220 ready\r\n").on(exactly("AUTH TLS"), "234 go ahead\r\n").close();
  cut.start();
  ConnectionSplitter splitter({server.port(), cut.port(), server.port()});
  splitter.start();
  auto run = TorvaneRun::againstPort(splitter.port());
  secured(run).set("Connections", 1).trace(1);
  const std::string trace = killOneSessionMidCrawl(listener, run, expected);
  EXPECT_NE(trace.find(" lost (TLS handshake"), std::string::npos) << trace.substr(0, 4000);
  EXPECT_EQ(splitter.connections(), 3);
  EXPECT_TRUE(cut.complete());
  cut.stop();
}

// A server that takes only two sessions from one address: the others are
// refused at the greeting, the two list the whole tree, and one note says so.
// Which sessions are turned away depends on the order they connect in, the
// first one's slot among them.
TEST_F(ServedWideTree, AServerAtItsLimitLeavesTheRunWithFewerSessions) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  RealServer server(RealKind::Vsftpd, root_);
  server.maxPerIp(2);
  ASSERT_EQ(server.start(), "");
  auto clean = TorvaneRun::againstPort(server.port());
  clean.user("anonymous", "torvane@localhost").set("Listing", "list");
  const RunResult expected = clean.run();
  ASSERT_TRUE(expected.succeeded()) << expected.err;
  // The clean run's session ends on its own after the run: until then it
  // takes one of the two places.
  ASSERT_TRUE(sessionsGone(server.processes().front()));

  auto run = TorvaneRun::againstPort(server.port());
  run.user("anonymous", "torvane@localhost").set("Listing", "list").set("Connections", 6);
  const RunResult r = run.run();
  EXPECT_TRUE(r.succeeded()) << "exit " << r.exitCode << ": " << r.err;
  EXPECT_TRUE(r.report == expected.report) << r.report.size() << " bytes, expected " << expected.report.size();
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("Note: the server took 2 of 6 connections (", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("421 There are too many connections"), std::string::npos) << r.err;
}

// A few thousand directories in two levels; runs killed with SIGKILL at
// several moments and started again each give the uninterrupted report, and
// the state file goes once a run is complete.
TEST_F(ServedWideTree, ResumedRunsAfterSigkillGiveTheUninterruptedReport) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  constexpr int Below = 200;  // folders in each of the first ten
  for (int d = 0; d < 10; ++d) makeFolders(root_ + "/dir" + std::to_string(d), Below);
  RealServer server(RealKind::Vsftpd, root_);
  ASSERT_EQ(server.start(), "");

  auto clean = TorvaneRun::againstPort(server.port());
  clean.user("anonymous", "torvane@localhost").set("Listing", "list");
  const auto started = std::chrono::steady_clock::now();
  const RunResult expected = clean.run();
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(expected.succeeded()) << expected.err;

  int cutOff = 0;
  for (const int connections : {1, 4}) {
    for (const double part : {0.15, 0.4, 0.7}) {
      SCOPED_TRACE("Connections=" + std::to_string(connections) + ", killed at " + std::to_string(part));
      auto cut = TorvaneRun::againstPort(server.port());
      cut.user("anonymous", "torvane@localhost").set("Listing", "list").set("Resume", 1).set("Connections", connections).trace(1);
      cut.deadline(std::chrono::milliseconds(static_cast<long>(whole.count() * part / connections) + 50));
      const RunResult first = cut.run();
      // Too quick a machine may finish first; the rest still holds.
      const std::string state = cut.reportPath() + ".state";
      // A kill before the run has started its report may come before it
      // has made its state file too.
      if (first.timedOut) {
        ++cutOff;
        if (first.reportExists) {
          EXPECT_TRUE(std::filesystem::exists(state)) << first.err;
        }
      }

      // The same folder and settings, no deadline.
      cut.deadline(std::chrono::milliseconds(60000));
      const RunResult resumed = cut.run();
      EXPECT_TRUE(resumed.succeeded()) << "exit " << resumed.exitCode << ": " << resumed.err;
      EXPECT_TRUE(resumed.report == expected.report)
          << resumed.report.size() << " bytes, expected " << expected.report.size();
      EXPECT_FALSE(std::filesystem::exists(state));
      // It went on where the killed run stopped, rather than from the start,
      // whenever that run had finished a directory: the root's record is
      // whole once the cut report holds what the next directory listed (a
      // kill before that leaves nothing to go on from).
      if (first.timedOut && first.report.find("/dir0/") != std::string::npos) {
        EXPECT_NE(resumed.trace.find("Resuming: "), std::string::npos) << resumed.err;
      }
    }
  }
  EXPECT_GE(cutOff, 4) << "most runs must really be cut off";
}

}  // namespace
}  // namespace fixture
