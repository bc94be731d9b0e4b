// The crawl against a scripted server: PORT and LIST per directory, retries
// after 425, skips after 550, the pairing of the final reply with the data
// close, and the Windows NT rules.
#include <gtest/gtest.h>

#include <algorithm>

#include "scripted/dialogue_support.h"

namespace {

using fixture::DataOrder;
using fixture::DataStep;
using fixture::exactly;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;

using fixture::count;

using dialogue::End;
using dialogue::Header;
using dialogue::listing;

TEST(Listing, TwoLevelsBreadthFirstWithTheExactReport) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n",
              listing("total 3\r\n" + unixLine('d', 512, "a") + unixLine('-', 12345, "f") + unixLine('d', 512, "b")),
              "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /a"), "150 go\r\n", listing(unixLine('-', 7, "x y.txt")), "226 done\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /b"), "150 go\r\n", listing(""), "226 done\r\n")
      .on(exactly("CWD /b"), "250 ok\r\n");  // an empty listing: is it readable?
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete()) << s.failures().size();
  EXPECT_EQ(r.report, Header +
                          "01/15/2024   :          <DIR> /a\r\n"
                          "01/15/2024   :          12345 /f\r\n"
                          "01/15/2024   :          <DIR> /b\r\n"
                          "01/15/2024   :              7 /a/x y.txt\r\n" +
                          End);
}

TEST(Listing, FinalReplyBeforeAndAfterTheDataCloseGiveOnePortEach) {
  for (DataOrder order : {DataOrder::CloseThenFinal, DataOrder::FinalThenClose, DataOrder::BeforePreliminary}) {
    SCOPED_TRACE(static_cast<int>(order));
    ScriptedServer s;
    dialogue::loginUnix(s)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "a"), order), "226 done\r\n")
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /a"), "150 go\r\n", listing(unixLine('-', 1, "f"), order), "226 done\r\n");
    s.start();
    const auto r = TorvaneRun::against(s).run();
    ASSERT_TRUE(r.succeeded()) << r;
    // None after the last listing: nothing is left to list.
    EXPECT_EQ(count(s.received(), "PORT "), 2);
    EXPECT_EQ(count(s.received(), "LIST "), 2);
    EXPECT_EQ(r.reportLines().size(), 5u) << r;
  }
}

// Once a PORT was taken, the next goes with the commands behind it in one
// write. The server may then answer all of them, and open, fill and close
// the data connection, before the client has read a single reply: the
// connection's end must count for the listing that follows, an empty one
// above all, whose end is all there is of it.
struct EarlyDataCase {
  const char* name;
  const char* dir;      // below the root; a blank makes it entered with CWD
  const char* lines;    // the directory's listing
  const char* replies;  // the replies that come after the data connection's end
  bool emptyCheck;      // an empty listing, so CWD asks whether it was readable
};

const EarlyDataCase earlyDataCases[] = {
    {"emptyListing", "plain", "", "200 ok\r\n150 go\r\n", true},
    {"emptyListingEnteredWithCwd", "my dir", "", "200 ok\r\n250 ok\r\n150 go\r\n", false},
    {"listingWithLines", "plain", "-rw-r--r--   1 ftp      ftp             7 Jan 15  2024 f\r\n",
     "200 ok\r\n150 go\r\n", false},
};

void PrintTo(const EarlyDataCase& c, std::ostream* os) { *os << c.name; }

class EarlyData : public ::testing::TestWithParam<EarlyDataCase> {};

TEST_P(EarlyData, AListingWhoseDataEndsBeforeItsRepliesAreReadIsWhole) {
  const EarlyDataCase& c = GetParam();
  const std::string dir = c.dir;
  const bool entered = dir.find(' ') != std::string::npos;
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, dir)), "226 ok\r\n")
      .on("PORT ", "");
  if (entered) s.on(exactly("CWD /" + dir), "");
  s.onList(exactly(entered ? "LIST" : "LIST /" + dir), c.replies, listing(c.lines, DataOrder::BeforePreliminary),
           "226 ok\r\n");
  if (c.emptyCheck) s.on(exactly("CWD /" + dir), "250 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("ListOptions", "");
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete()) << r;
  std::string expected = Header + "01/15/2024   :          <DIR> /" + dir + "\r\n";
  if (*c.lines != '\0') expected += "01/15/2024   :              7 /" + dir + "/f\r\n";
  EXPECT_EQ(r.report, expected + End) << r;
  EXPECT_EQ(r.err, "") << r;
}

INSTANTIATE_TEST_SUITE_P(All, EarlyData, ::testing::ValuesIn(earlyDataCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct RetryCase {
  const char* name;
  int retry;
  int refusals;  // 425 replies before the server gives a listing (or stops)
  bool listedInTheEnd;
};

const RetryCase retryCases[] = {
    {"retryOneGivesUpAtOnce", 1, 1, false},
    {"retryThreeGivesUpAfterThree", 3, 3, false},
    {"successAfterTwoRefusals", 3, 2, true},
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, ListTheDirectoryAgainUpToTheSetting) {
  const RetryCase& c = GetParam();
  ScriptedServer s;
  dialogue::loginUnix(s);
  for (int i = 0; i < c.refusals; ++i) {
    DataStep none;
    none.connect = false;
    s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "425 no data connection\r\n", none, "");
  }
  if (c.listedInTheEnd) {
    s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('-', 3, "f")), "226 ok\r\n");
  }
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", "active");  // auto mode would go passive instead
  run.retry(c.retry).trace(32);
  const auto r = run.run();
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(count(s.received(), "LIST /\r\n"), c.refusals + (c.listedInTheEnd ? 1 : 0));
  EXPECT_EQ(count(r.trace, "    425 on /\n"), c.refusals) << r;
  ASSERT_TRUE(r.exited) << r;
  if (c.listedInTheEnd) {
    EXPECT_EQ(r.exitCode, 0) << r;
    EXPECT_EQ(r.report, Header + "01/15/2024   :              3 /f\r\n" + End);
  } else {
    // The end marker is written, but the run says the inventory lacks a directory.
    EXPECT_EQ(r.report, Header + End);
    EXPECT_EQ(r.exitCode, 5) << r;
    EXPECT_NE(r.err.find("given up"), std::string::npos) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(All, Retries, ::testing::ValuesIn(retryCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Listing, RetryZeroRetriesForAsLongAsTheServerRefuses) {
  ScriptedServer s;
  dialogue::loginUnix(s);
  DataStep none;
  none.connect = false;
  for (int i = 0; i < 6; ++i) s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "425 no\r\n", none, "");
  s.on("PORT ", "200 ok\r\n").on(exactly("LIST /"), "").close();
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", "active");  // auto mode would go passive instead
  run.retry(0);
  const auto r = run.run();
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(count(s.received(), "LIST /\r\n"), 7);
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.report, Header);
}

TEST(Listing, DirectoryRefusedWith550IsSkipped) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "locked") + unixLine('d', 1, "open")),
              "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .on(exactly("LIST /locked"), "550 permission denied\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /open"), "150 go\r\n", listing(unixLine('-', 9, "f")), "226 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(count(s.received(), "LIST /locked"), 1);
  EXPECT_NE(r.report.find("9 /open/f\r\n" + End), std::string::npos) << r;
  // A complete run, but the user is told what it lacks.
  EXPECT_EQ(r.err,
            "Note: 1 directory could not be read (refused by the server)\n"
            "Missing: /locked (refused: 550 permission denied)\n");
}

// --quiet, as a cron job runs it: a complete run says nothing, not even its
// notes, warnings or the directories the server refused; an incomplete or
// failed one says why. The exit status is the same as without it.
TEST(Listing, QuietSaysOnlyWhatMadeTheRunIncompleteOrFail) {
  struct Case {
    const char* name;
    const char* refusedReply;  // to LIST /locked
    int exitCode;
    std::string err;  // with --quiet; "" for nothing at all
  };
  const Case cases[] = {
      {"complete", "550 permission denied\r\n", 0, ""},
      {"incomplete", "425 no data connection\r\n", 5,
       "Incomplete: 1 directory given up (the Missing lines and the summary say why)\n"
       "Missing: /locked (given up: no data connection after 1 attempts: 425 no data connection)\n"},
      {"failed", "421 closing\r\n", 1, "Error: unexpected reply 421 to LIST: 421 closing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    dialogue::loginUnix(s)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "locked")), "226 ok\r\n")
        .on("PORT ", "200 ok\r\n")
        .on(exactly("LIST /locked"), c.refusedReply);
    s.start();
    auto run = TorvaneRun::against(s);
    // A key not known would be warned about, and a Note given.
    run.set("Mode", "active").retry(1).set("Colour", "blue");
    run.arguments({"--quiet", run.iniPath()});
    const auto r = run.run();
    ASSERT_TRUE(r.exited) << r;
    EXPECT_EQ(r.exitCode, c.exitCode) << r;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << r;
    } else {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r;
    }
    EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r;
    EXPECT_EQ(r.err.find("Note:"), std::string::npos) << r;
  }
}

// A name and a reply are the server's bytes: on standard error, which is
// often a terminal, they must not clear the screen or retitle the window.
TEST(Listing, TheServersControlBytesNeverReachStandardErrorRaw) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(unixLine('d', 1, "\x1b[2Jwiped")), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .on(exactly("CWD /\x1b[2Jwiped"), "550 \x1b]0;owned\x07 m\xc3\xbasica \xc2\x9b""2J denied\r\n")
      .onList(exactly("LIST"), "150 go\r\n", listing(""), "226 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r;
  // UTF-8 text stays readable; a C1 control (U+009B, a CSI) does not pass.
  EXPECT_NE(r.err.find("Missing: /?[2Jwiped (refused: 550 ?]0;owned? m\xc3\xbasica ??2J denied)\n"),
            std::string::npos)
      << r;
}

// Mode=active was asked for: the message says what may work instead, in
// the way the mode was given.
TEST(Listing, PortRefusedEndsTheRunWithItsMessage) {
  struct Case {
    bool asOption;
    std::string line;
  };
  const Case cases[] = {
      {false, "Error: Port command response error: 500 no (Mode=passive or auto may work)\n"},
      {true, "Error: Port command response error: 500 no (--mode passive or auto may work)\n"},
  };
  for (const Case& c : cases) {
    ScriptedServer s;
    dialogue::loginUnix(s).on("PORT ", "500 no\r\n");
    s.start();
    auto run = TorvaneRun::against(s);
    if (c.asOption) {
      run.arguments({"--mode", "active", run.iniPath()});
    } else {
      run.set("Mode", "active");
    }
    const auto r = run.run();
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r;
    EXPECT_EQ(r.report, Header);
  }
}

TEST(Listing, DataConnectionAlreadyOpenIsListedLikeOpening) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "125 Data connection already open. Transfer starting.\r\n",
              listing(unixLine('-', 5, "f")), "226 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.report, Header + "01/15/2024   :              5 /f\r\n" + End);
}

// Once the server has taken a PORT, the PORT, the CWD and the LIST go in one
// write. The LIST behind a refused CWD lists the folder the session stands
// in (here /my dir): that listing is read and thrown away.
TEST(Listing, PathWithBlanksOrGlobsIsEnteredWithCwd) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n",
              listing(unixLine('d', 1, "my dir") + unixLine('d', 1, "star*") + unixLine('d', 1, "plain") +
                      unixLine('d', 1, "what?") + unixLine('d', 1, "br[a]")),
              "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .on(exactly("CWD /my dir"), "250 ok\r\n")
      .onList(exactly("LIST"), "150 go\r\n", listing(unixLine('-', 1, "inner")), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .on(exactly("CWD /star*"), "550 no such directory\r\n")
      .onList(exactly("LIST"), "150 go\r\n", listing(unixLine('-', 1, "inner")), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /plain"), "150 go\r\n", listing(""), "226 ok\r\n")
      .on(exactly("CWD /plain"), "250 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .on(exactly("CWD /what?"), "250 ok\r\n")
      .onList(exactly("LIST"), "150 go\r\n", listing(""), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .on(exactly("CWD /br[a]"), "250 ok\r\n")
      .onList(exactly("LIST"), "150 go\r\n", listing(""), "226 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete());
  EXPECT_NE(r.report.find("1 /my dir/inner\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.report.find("/star*/"), std::string::npos) << r;
  EXPECT_EQ(r.report.find("inner"), r.report.rfind("inner")) << r;
  EXPECT_NE(r.err.find("Missing: /star* (refused: 550 no such directory)"), std::string::npos) << r;
}

// A path the 1024-byte command area cannot hold is given up and named,
// never sent cut (a cut path lists another directory) and never sent whole
// (the command would be refused and the run end).
TEST(Listing, APathTooLongForACommandIsGivenUp) {
  const std::string name(255, 'n');
  fixture::VirtualTree tree;
  std::string path;
  tree.listings["/"] = unixLine('d', 1, name);
  for (int level = 1; level <= 3; ++level) {
    path += "/" + name;
    // A file of its own at each level: no listing repeats another.
    tree.listings[path] = unixLine('d', 1, name) + unixLine('-', 1, "f" + std::to_string(level));
  }
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  auto run = TorvaneRun::against(s);
  run.trace(1);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_EQ(s.listCount(), 4) << r;  // "/" and three levels; the fourth is 1024 bytes long
  EXPECT_NE(r.trace.find("Path too long to list, skipped: " + path.substr(0, 200)), std::string::npos) << r;
  EXPECT_NE(r.err.find("(given up: the path is too long for a command)"), std::string::npos) << r;
  EXPECT_NE(r.report.find(path + "/f3\r\n" + dialogue::End), std::string::npos) << r;
}

// A Windows NT server: its listing style is switched until it says it is off,
// and one PORT serves every directory.
TEST(Listing, WindowsNtSwitchesStyleAndSendsOnePort) {
  auto ntLine = [](const std::string& type, const std::string& size, const std::string& name) {
    // The fixed layout: size ends at column 44, month at 46, day at 50,
    // time at 53, name at 59.
    char line[128];
    std::snprintf(line, sizeof line, "%-10s %3d %-8s %-8s %12s %-3s %2s %5s %s\r\n", type.c_str(), 1, "owner",
                  "group", size.c_str(), "Dec", "22", "10:15", name.c_str());
    return std::string(line);
  };
  ScriptedServer s;
  s.greet("220 hi\r\n")
      .on("USER ", "230 in\r\n")
      .on(exactly("FEAT"), dialogue::NoFeatures)
      .on(exactly("SYST"), "215 Windows_NT\r\n")
      .on(exactly("SITE DIRSTYLE"), "200 MSDOS-like directory output is on\r\n")
      .on(exactly("SITE DIRSTYLE"), "200 MSDOS-like directory output is off\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(ntLine("drwxrwxrwx", "0", "pub")), "226 ok\r\n")
      .onList(exactly("LIST /pub"), "150 go\r\n", listing(ntLine("-rwxrwxrwx", "42", "read me.txt")), "226 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(count(s.received(), "PORT "), 1);
  EXPECT_NE(r.report.find("System: Windows NT\r\n"), std::string::npos) << r;
  EXPECT_NE(r.report.find(" 10:15           42 /pub/read me.txt\r\n"), std::string::npos) << r;
}

// Under the socket category each listing line is traced twice: the line as
// it came, then its hand-over event, with the socket shown as 0000.
TEST(Listing, EachListingLineIsTracedWithItsHandOver) {
  const std::string line = unixLine('-', 5, "f");
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(line), "226 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.trace(16);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  const std::string traced = "    " + line.substr(0, line.size() - 1) + "\n    [0000] Event: 16, Error: 0, ErrorByWin: 0\n";
  EXPECT_NE(r.trace.find(traced), std::string::npos) << r;
  EXPECT_NE(r.trace.find("Closing recv for 0"), std::string::npos) << r;
}

}  // namespace
