// Whatever a server or the network does, a run ends: no crash, no hang, the
// reason said once, a non-zero exit, and a report that holds exactly the
// entries written before the fault and no end marker.
#include <gtest/gtest.h>

#include <algorithm>

#include "crawl/listing_collector.h"
#include "scripted/dialogue_support.h"

namespace {

using fixture::DataEnd;
using fixture::DataStep;
using fixture::exactly;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;
using fixture::VirtualTree;

using dialogue::End;
using dialogue::Header;
using dialogue::listing;

// The checks every fault shares.
void expectCleanFailure(const RunResult& r, const std::string& reason) {
  EXPECT_TRUE(r.exited) << r;
  EXPECT_FALSE(r.timedOut) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  dialogue::expectNoSanitizerReport(r);
  EXPECT_NE(r.err.find(reason), std::string::npos) << r;
  EXPECT_EQ(r.report.find("*** END"), std::string::npos) << r;
}

enum class Cut { Close, Reset };

struct ControlFault {
  const char* name;
  int stage;  // 0 greeting, 1 login, 2 during a LIST, 3 between two directories
  Cut cut;
  const char* reportAfter;  // exactly what the report holds
};

const std::string RootListing = unixLine('d', 1, "a") + unixLine('-', 5, "f");
const std::string RootLines = "01/15/2024   :          <DIR> /a\r\n01/15/2024   :              5 /f\r\n";

const ControlFault controlFaults[] = {
    {"closeAtGreeting", 0, Cut::Close, nullptr},
    {"resetAtGreeting", 0, Cut::Reset, nullptr},
    {"closeDuringLogin", 1, Cut::Close, nullptr},
    {"resetDuringLogin", 1, Cut::Reset, nullptr},
    {"closeDuringList", 2, Cut::Close, ""},
    {"resetDuringList", 2, Cut::Reset, ""},
    {"closeBetweenDirectories", 3, Cut::Close, "lines"},
    {"resetBetweenDirectories", 3, Cut::Reset, "lines"},
};

void PrintTo(const ControlFault& f, std::ostream* os) { *os << f.name; }

class ControlConnectionFault : public ::testing::TestWithParam<ControlFault> {};

TEST_P(ControlConnectionFault, EndsTheRunAndKeepsWhatWasWritten) {
  const ControlFault& f = GetParam();
  ScriptedServer s;
  if (f.stage == 0) {
    s.send("220-hello\r\n");
  } else {
    if (f.stage == 1) {
      s.greet("220 ready\r\n").on("USER ", "331-send\r\n");
    } else {
      dialogue::loginUnix(s).on("PORT ", "200 ok\r\n");
      if (f.stage == 2) {
        DataStep half = listing(RootListing);
        half.end = DataEnd::Hold;
        s.onList(exactly("LIST /"), "150 go\r\n", half, "");
      } else {
        s.onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n").on("PORT ", "200 ok\r\n");
      }
    }
  }
  f.cut == Cut::Close ? s.close() : s.reset();
  s.start();
  const auto r = TorvaneRun::against(s).run();
  // A reset is seen by the receive or the send that meets it, or by the
  // notification; each names the system's error number or text.
  // A close can reach the client as a reset when the server closes with a
  // command of the client's still unread.
  const bool said = r.err.find("closed the control connection") != std::string::npos ||
                    r.err.find(": 104") != std::string::npos || r.err.find("reset") != std::string::npos;
  EXPECT_TRUE(said) << r;
  expectCleanFailure(r, "Error");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
  if (f.reportAfter == nullptr) {
    EXPECT_FALSE(r.reportExists) << r;
  } else if (std::string(f.reportAfter) == "lines") {
    EXPECT_EQ(r.report, Header + RootLines) << r;
  } else {
    // A listing that broke off adds nothing.
    EXPECT_EQ(r.report, Header) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(All, ControlConnectionFault, ::testing::ValuesIn(controlFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DataFault, ResetInTheMiddleOfAListingEndsTheRun) {
  ScriptedServer s;
  DataStep d = listing(RootListing);
  d.end = DataEnd::Reset;
  dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", d, "");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  // The receive or the notification that meets the reset says so, once.
  expectCleanFailure(r, "Error");
  EXPECT_TRUE(r.err.find(": 104") != std::string::npos || r.err.find("reset") != std::string::npos) << r;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
  // A listing that broke off adds nothing, not even what came before the reset.
  EXPECT_EQ(r.report, Header) << r;
}

TEST(DataFault, AConnectionThatNeverComesEndsAtTheTimeout) {
  ScriptedServer s;
  DataStep none;
  none.connect = false;
  dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", none, "");
  s.start();
  auto run = TorvaneRun::against(s);
  run.timeout(2);
  const auto r = run.run();
  expectCleanFailure(r, "Timeout: no reply from server in 2 seconds");
  EXPECT_EQ(r.report, Header);
}

// A connection from another address than the server's is refused; what it
// sends never reaches the report. (The same beside an open transfer is
// shown on the data channel itself, with real sockets.)
TEST(DataFault, AForeignConnectionIsRefusedAndItsDataNeverReported) {
  ScriptedServer s;
  DataStep foreign = listing(unixLine('-', 666, "injected"));
  foreign.from = "127.0.0.2";
  foreign.end = DataEnd::Hold;
  dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", foreign, "");
  s.start();
  auto run = TorvaneRun::against(s);
  run.trace(16).timeout(2);
  const auto r = run.run();
  expectCleanFailure(r, "Timeout: no reply from server in 2 seconds");
  EXPECT_NE(r.trace.find("Refused data connection from 127.0.0.2"), std::string::npos) << r;
  EXPECT_EQ(r.report.find("injected"), std::string::npos) << r;
  EXPECT_EQ(r.report, Header);
}

struct HostileReply {
  const char* name;
  std::string greeting;
  int timeout;
  const char* reason;
};

const HostileReply hostileReplies[] = {
    {"replyOverTheArea", "220-" + std::string(12000, 'x') + "\r\n220 ok\r\n", 10, "Reply from server too long"},
    {"multiLineThatNeverEnds", [] {
       std::string lines;
       for (int i = 0; i < 1000; ++i) lines += "220-line " + std::to_string(i) + "\r\n";
       return lines;
     }(),
     10, "Reply from server too long"},
    {"lineWithoutLineFeed", "220 hello", 2, "Timeout: no reply from server in 2 seconds"},
    // The code is read up to the NUL; the message ends there too.
    {"nulAndFfBytes", std::string("22\0\xff 0\r\n", 8), 2, "Error: Unrecognized response: 22: 22\n"},
};

void PrintTo(const HostileReply& h, std::ostream* os) { *os << h.name; }

class HostileGreeting : public ::testing::TestWithParam<HostileReply> {};

TEST_P(HostileGreeting, EndsWithAReason) {
  const HostileReply& h = GetParam();
  ScriptedServer s;
  s.send(h.greeting).pause(std::chrono::milliseconds(10000));
  s.start();
  auto run = TorvaneRun::against(s);
  run.timeout(h.timeout);
  const auto r = run.run();
  expectCleanFailure(r, h.reason);
  EXPECT_FALSE(r.reportExists);
}

INSTANTIATE_TEST_SUITE_P(All, HostileGreeting, ::testing::ValuesIn(hostileReplies),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(HostileListing, NulFfAndOverlongLinesAreSurvived) {
  const std::string overlong = "-rw-r--r--   1 ftp      ftp             1 Jan 15  2024 " + std::string(12000, 'n') + "\r\n";
  const std::string almost = "-rw-r--r--   1 ftp      ftp             1 Jan 15  2024 " + std::string(9940, 'm') + "\r\n";
  const std::string lines = unixLine('-', 1, "before") + overlong + almost + std::string("\xff\xfe\x00junk\r\n", 9) +
                            unixLine('-', 2, std::string("caf\xc3\xa9")) + unixLine('-', 3, "after");
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(lines), "226 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  // The line cut at its NUL fits no shape: it may be an entry lost, so the
  // run ends incomplete and names it.
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_NE(r.err.find("Incomplete: 1 listing line was not understood\n"), std::string::npos) << r;
  EXPECT_NE(r.report.find(End), std::string::npos) << r;
  EXPECT_NE(r.report.find("1 /before\r\n"), std::string::npos) << r;
  EXPECT_NE(r.report.find("2 /caf\xc3\xa9\r\n"), std::string::npos) << r;
  EXPECT_NE(r.report.find("3 /after\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.report.find(std::string(300, 'n')), std::string::npos);
}

TEST(LargeCrawl, TenThousandDirectoriesWith425OnEveryTenthList) {
  VirtualTree tree;
  tree.refuseEvery = 10;
  std::string root;
  std::vector<std::string> expected;
  for (int i = 0; i < 100; ++i) {
    const std::string top = "d" + std::to_string(i);
    root += unixLine('d', 1, top);
    std::string inner;
    for (int j = 0; j < 99; ++j) {
      const std::string name = "e" + std::to_string(j);
      inner += unixLine('d', 1, name);
      tree.listings["/" + top + "/" + name] = unixLine('-', 7, "leaf");
    }
    tree.listings["/" + top] = inner;
  }
  tree.listings["/"] = root;
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  auto run = TorvaneRun::against(s);
  run.deadline(std::chrono::minutes(4));
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  // 100 + 9,900 directories and 9,900 files, each exactly once.
  const auto lines = r.reportLines();
  EXPECT_EQ(lines.size(), 2u + 10000u + 9900u + 1u);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find(" <DIR> ") != std::string::npos; }),
            10000);
  EXPECT_EQ(lines.back(), "*** END WRITE DIRECTORY WITH NO ERROR ***\r");
  EXPECT_GT(s.listCount(), 10001);
}

// A link to an ancestor, shown as a directory, lists that ancestor again
// under a longer path for ever. The crawl ends it: after two dozen repeats
// with a short name, after a few once the path is long, in either case far
// inside the 1024-byte command, also through a name of 255 bytes and one
// past it (names are no longer cut, so a loop's path grows by the whole
// name); the entries are reported, the loop is named and the run is
// complete.
struct LoopCase {
  const char* name;
  std::string link;
  int listedBelowA;  // listings of /a/<link>/... until the cut
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class Loop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(Loop, AListingThatRepeatsItsAncestorsIsNotDescended) {
  const LoopCase& c = GetParam();
  const std::string looping = unixLine('d', 1, c.link) + unixLine('-', 4, "f");
  fixture::VirtualTree tree;
  tree.listings["/"] = unixLine('d', 1, "a");
  std::string path = "/a";
  tree.listings[path] = looping;
  for (int i = 0; i < c.listedBelowA; ++i) {
    path += "/" + c.link;
    tree.listings[path] = looping;
  }
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  auto run = TorvaneRun::against(s);
  run.trace(1);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 0) << r;
  // Every listing served once, and none below the cut.
  EXPECT_EQ(s.listCount(), c.listedBelowA + 2) << r;
  EXPECT_LT(path.size(), 700u);
  EXPECT_NE(r.trace.find("Directory " + path + " repeats /a: not descended"), std::string::npos) << r;
  EXPECT_NE(r.report.find(path + "/f\r\n" + End), std::string::npos) << r;
  EXPECT_NE(r.err.find("link loop"), std::string::npos) << r;
  EXPECT_NE(r.err.find("Missing: " + path + " (loop: repeats the listing of /a)\n"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(All, Loop,
                         ::testing::Values(LoopCase{"shortName", "up", LoopRepeats},
                                           LoopCase{"longName", std::string(120, 'u'), 4},
                                           LoopCase{"name255", std::string(255, 'u'), 2},
                                           LoopCase{"name300", std::string(300, 'u'), 2}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
