// Two sessions side by side in one event loop, each on its own scripted
// server, working for one crawl: the directories are shared out between them,
// every entry is reported once, and the end marker comes when both are done.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "crawl/crawl.h"
#include "ftp/client.h"
#include "output/report.h"
#include "platform/event_loop.h"
#include "platform/timer.h"
#include "platform/window.h"
#include "tests/scripted/dialogue_support.h"

namespace {

using fixture::ScriptedServer;
using fixture::unixLine;
using fixture::VirtualTree;

constexpr int WatchdogSeconds = 30;
constexpr int DirectoryCount = 12;

// Runs the two sessions as the run's pool does: told after each event, it
// ends the loop when both have ended.
struct Loop final : SessionOwner {
  FtpClient* sessions[2] = {};
  bool done[2] = {};
  int ticks = 0;
  void sessionHandled(FtpClient& session, int result) override {
    for (int i = 0; i < 2; ++i) {
      if (sessions[i] == &session && result == 0) done[i] = true;
    }
    if (done[0] && done[1]) plat::stopLoop(0);
  }
};

TEST(TwoSessions, ShareOneCrawlInOneLoop) {
  VirtualTree tree;
  std::string root;
  std::vector<std::string> expected;
  for (int i = 0; i < DirectoryCount; ++i) {
    const std::string name = "d" + std::to_string(i);
    root += unixLine('d', 1, name);
    tree.listings["/" + name] = unixLine('-', 7, "leaf");
    expected.push_back("/" + name);
    expected.push_back("/" + name + "/leaf");
  }
  tree.listings["/"] = root;

  // The first lists the root, then keeps its next LIST waiting so that the
  // second, logging in once the root is listed, finds directories to take.
  ScriptedServer first;
  dialogue::loginUnix(first)
      .on("PORT ", "200 ok\r\n")
      .onList(fixture::exactly("LIST /"), "150 go\r\n", dialogue::listing(root), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .pause(std::chrono::milliseconds(1000))
      .serve(tree);
  ScriptedServer second;
  second.pause(std::chrono::milliseconds(200));
  dialogue::loginUnix(second).serve(tree);
  first.start();
  second.start();

  char pattern[] = "/tmp/torvane-two-sessions-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;

  Loop loop;
  plat::resetPlatform();
  plat::Timer watchdog;
  ASSERT_TRUE(watchdog.start(1000, [&loop] {
    if (++loop.ticks > WatchdogSeconds) plat::stopLoop(1);
  }));

  Crawl crawl(dir, "two", nullptr);
  {
    FtpClient a;
    FtpClient b;
    loop.sessions[0] = &a;
    loop.sessions[1] = &b;
    // The scripted servers expect a plain LIST.
    const SessionOptions optionsA{"127.0.0.1", "anonymous", "pw", first.port(), 3, 30, ListingMode::Auto, "", false};
    const SessionOptions optionsB{"127.0.0.1", "anonymous", "pw", second.port(), 3, 30, ListingMode::Auto, "", false};
    ASSERT_EQ(a.init(&loop, optionsA, crawl), 1);
    ASSERT_EQ(b.init(&loop, optionsB, crawl), 1);

    EXPECT_EQ(plat::runLoop(), 0) << "the watchdog ended the loop";
    EXPECT_EQ(a.failure().reason, StopReason::Finished) << a.failure().text;
    EXPECT_EQ(b.failure().reason, StopReason::Finished) << b.failure().text;
  }
  watchdog.stop();
  crawl.report().close();
  plat::resetPlatform();

  first.stop();
  second.stop();
  EXPECT_TRUE(first.failures().empty()) << first.failures().front();
  EXPECT_TRUE(second.failures().empty()) << second.failures().front();
  // Both did part of the work, and no directory was listed twice.
  EXPECT_GT(first.listCount(), 1);
  EXPECT_GT(second.listCount(), 1);
  EXPECT_EQ(first.listCount() + second.listCount(), DirectoryCount + 1);

  std::ifstream in(dir + "/RIVAZ/two", std::ios::binary);
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  ASSERT_EQ(report.rfind(dialogue::Header, 0), 0u) << report;
  ASSERT_GE(report.size(), dialogue::End.size());
  EXPECT_EQ(report.substr(report.size() - dialogue::End.size()), dialogue::End) << report;
  std::vector<std::string> paths;
  std::size_t at = dialogue::Header.size();
  for (std::size_t end; (end = report.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = report.substr(at, end - at);
    if (line.size() > 30 && line[0] != '*') paths.push_back(line.substr(30));
  }
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected) << report;
}

}  // namespace
