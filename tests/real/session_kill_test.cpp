// A real server's session process killed in the middle of a crawl: vsftpd
// forks one process per control connection, so killing it is the server's
// end of the connection going away at once. The run replaces the session
// and its report is the one an undisturbed run writes.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/real_servers.h"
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

std::size_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

class ServedWideTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/torvane-kill-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    for (int d = 0; d < Directories; ++d) {
      const std::string dir = root_ + "/dir" + std::to_string(d);
      std::filesystem::create_directory(dir);
      for (int f = 0; f < FilesEach; ++f) std::ofstream(dir + "/file" + std::to_string(f)) << "x";
    }
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string root_;
};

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
    std::atomic<bool> done{false};
    std::atomic<int> killed{0};
    const std::string report = run.reportPath();
    const std::size_t header = expected.report.find("\r\n\r\n") + 4;
    // Once a few directories are in the report, one session process goes.
    std::thread killer([&] {
      while (!done) {
        if (fileSize(report) > header + 4000) {
          // The session is the listener's child and the process it forked
          // for the unprivileged side: both go at once, as in a crash of
          // the machine's session, so nobody is left to say a word.
          for (const pid_t child : childrenOf(listener)) {
            for (const pid_t grandchild : childrenOf(child)) ::kill(grandchild, SIGKILL);
            if (::kill(child, SIGKILL) == 0) {
              ++killed;
              return;
            }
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
  }
}

}  // namespace
}  // namespace fixture
