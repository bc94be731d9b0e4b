// Which commands go before a listing, and how a session recovers when the
// server wants them otherwise: a Windows NT server that wants one PORT for
// each transfer, where the session had sent one for all, and a server that
// refuses a LIST sent in one write with its PORT or EPSV (503) because it
// took the LIST before the data connection was ready. Neither costs an
// attempt at the directory, and neither happens twice.
#include <gtest/gtest.h>

#include <string>

#include "scripted/dialogue_support.h"

namespace {

using fixture::count;
using fixture::exactly;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;
using fixture::VirtualTree;

using dialogue::listing;

// Five directories over three levels; `blank` goes into every name below
// the root, so that each is entered with CWD and listed with a bare LIST.
VirtualTree treeOfFive(const std::string& blank = "") {
  const std::string a = "a" + blank, b = "b" + blank, c = "c" + blank, d = "d" + blank;
  VirtualTree t;
  t.listings["/"] = unixLine('d', 1, a) + unixLine('d', 1, b) + unixLine('d', 1, c) + unixLine('-', 5, "f");
  t.listings["/" + a] = unixLine('d', 1, d) + unixLine('-', 11, "one");
  t.listings["/" + b] = unixLine('-', 12, "two");
  t.listings["/" + c] = unixLine('-', 13, "three");
  t.listings["/" + a + "/" + d] = unixLine('-', 14, "four");
  return t;
}

// Logged in to a Windows NT server whose listings are in the Unix style.
ScriptedServer& loginWindowsNt(ScriptedServer& s) {
  return dialogue::loginOnly(s)
      .on(exactly("FEAT"), dialogue::NoFeatures)
      .on(exactly("SYST"), "215 Windows_NT\r\n")
      .on(exactly("SITE DIRSTYLE"), "200 MSDOS-like directory output is off\r\n");
}

// The report of the same tree from a server that takes what the session
// sends, as it sends it.
std::string reportOfAnAccommodatingServer(ScriptedServer& (*login)(ScriptedServer&), const VirtualTree& tree,
                                          const char* mode) {
  ScriptedServer s;
  login(s).serve(tree);
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", mode);
  const RunResult r = run.run();
  EXPECT_TRUE(r.succeeded()) << r;
  return r.report;
}

void expectEveryDirectoryListed(const ScriptedServer& s, const VirtualTree& tree) {
  for (const auto& [path, lines] : tree.listings) {
    bool listed = false;
    for (const std::string& p : s.listed()) listed = listed || p == path;
    EXPECT_TRUE(listed) << path;
  }
}

// With Retry=1 one 425 gives a directory up: a 425 to a LIST that reused
// the session's PORT must not count, or every other directory is lost.
TEST(WindowsNtPort, AServerThatWantsOnePortPerTransferGetsItAfterItsFirst425) {
  VirtualTree tree = treeOfFive();
  const std::string expected = reportOfAnAccommodatingServer(loginWindowsNt, tree, "active");
  tree.portPerTransfer = true;
  ScriptedServer s;
  loginWindowsNt(s).serve(tree);
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", "active").retry(1).trace(1 | 32);
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.report, expected) << r;
  EXPECT_EQ(r.err, "") << r;
  s.stop();
  EXPECT_TRUE(s.failures().empty()) << s.failures().front();
  expectEveryDirectoryListed(s, tree);
  // The second directory's LIST went without a PORT and was refused; every
  // listing after it had its own.
  EXPECT_EQ(s.listCount(), 6) << r;
  EXPECT_EQ(count(s.received(), "PORT "), 5) << r;
  EXPECT_EQ(count(r.trace, "425 to a LIST without a PORT of its own"), 1) << r;
  EXPECT_NE(run.summaryText().find("\"retries\": 0,"), std::string::npos) << run.summaryText();
  EXPECT_NE(run.summaryText().find("\"status\": \"complete\""), std::string::npos) << run.summaryText();
}

// A server that answers 425 also right behind a fresh PORT is not mended by
// one: after the first, free, attempt every one counts, and Retry gives the
// directory up as on any server.
TEST(WindowsNtPort, A425StormAfterFreshPortsIsStillGivenUpAfterRetry) {
  ScriptedServer s;
  loginWindowsNt(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "a") + unixLine('-', 5, "f")),
              "226 ok\r\n")
      // The session's one PORT reused: the free attempt.
      .on(exactly("LIST /a"), "425 Cannot open data connection.\r\n");
  for (int i = 0; i < 2; ++i) {
    s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "425 Cannot open data connection.\r\n");
  }
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", "active").retry(2);
  const RunResult r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(count(s.received(), "LIST /a\r\n"), 3) << r;
  EXPECT_NE(r.err.find("/a (given up: no data connection after 2 attempts: 425 Cannot open data connection.)"),
            std::string::npos)
      << r;
  EXPECT_NE(run.summaryText().find("\"retries\": 2,"), std::string::npos) << run.summaryText();
}

// The server takes a LIST sent in one write with its PORT (active mode,
// from the second directory on) or its EPSV (passive, from the third) before
// the data connection is ready, and refuses it with 503. The directory is
// listed again with each command alone, which the run keeps to.
struct OutOfStepCase {
  const char* name;
  const char* mode;
  const char* blank;  // in every name below the root: CWD, then a bare LIST
  const char* sentWith;
};

const OutOfStepCase outOfStepCases[] = {
    {"activeList", "active", "", "PORT"},
    {"activeCwdAndList", "active", " x", "PORT"},
    {"passiveList", "passive", "", "EPSV"},
    {"passiveCwdAndList", "passive", " x", "EPSV"},
};

void PrintTo(const OutOfStepCase& c, std::ostream* os) { *os << c.name; }

class OutOfStep : public ::testing::TestWithParam<OutOfStepCase> {};

TEST_P(OutOfStep, TheDirectoryIsListedAgainOneCommandAtATime) {
  const OutOfStepCase& c = GetParam();
  VirtualTree tree = treeOfFive(c.blank);
  const std::string expected = reportOfAnAccommodatingServer(dialogue::loginUnix, tree, c.mode);
  tree.refuseSentTogether = true;
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  auto run = TorvaneRun::against(s);
  // Retry=1: a refusal that counted as an attempt would give the directory up.
  run.set("Mode", c.mode).retry(1).trace(1);
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.report, expected) << r;
  EXPECT_EQ(r.err, "") << r;
  s.stop();
  EXPECT_TRUE(s.failures().empty()) << s.failures().front();
  expectEveryDirectoryListed(s, tree);
  // One refusal: from then on nothing rides with the PORT or EPSV. No
  // session was replaced for it.
  EXPECT_EQ(count(r.trace, std::string("503 to the LIST sent with ") + c.sentWith), 1) << r;
  EXPECT_EQ(s.listCount(), 6) << r;
  EXPECT_EQ(r.trace.find("lost"), std::string::npos) << r;
  EXPECT_NE(run.summaryText().find("\"retries\": 0,"), std::string::npos) << run.summaryText();
}

INSTANTIATE_TEST_SUITE_P(All, OutOfStep, ::testing::ValuesIn(outOfStepCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
