// One directory never ends the run. A reply to its LIST that is no listing
// refuses it (5xx: named with the server's words, exit 0 as every refusal)
// or is tried again (4xx: given up after Retry, exit 5); a data connection
// that breaks or stalls is an attempt too, in whichever session it
// happens, and its count goes with the directory to the session that lists
// it next. The directories after it are listed either way.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scripted/dialogue_support.h"

namespace {

using fixture::DataEnd;
using fixture::DataStep;
using fixture::exactly;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;

using dialogue::End;
using dialogue::Header;
using dialogue::listing;

// The root holds /a, /b and /c, one file in each.
const std::string RootListing = unixLine('d', 1, "a") + unixLine('d', 1, "b") + unixLine('d', 1, "c");
const std::string RootLines = "01/15/2024   :          <DIR> /a\r\n"
                              "01/15/2024   :          <DIR> /b\r\n"
                              "01/15/2024   :          <DIR> /c\r\n";

std::string listingOf(const std::string& dir) { return unixLine('-', 4, dir + "-file"); }
std::string linesOf(const std::string& dir) { return "01/15/2024   :              4 /" + dir + "/" + dir + "-file\r\n"; }

std::string missingCounts(int refused, int givenUp) {
  return "\"missing_counts\": {\"refused\": " + std::to_string(refused) +
         ", \"unreadable\": 0, \"given_up\": " + std::to_string(givenUp) + ", \"loop\": 0}";
}

ScriptedServer& listed(ScriptedServer& s, const std::string& dir) {
  return s.on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /" + dir), "150 go\r\n", listing(listingOf(dir)), "226 ok\r\n");
}

// A login and the root's listing: the first session, or a replacement
// that lists what is left.
ScriptedServer& rootListed(ScriptedServer& s) {
  return dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n");
}

ScriptedServer& newSession(ScriptedServer& s) { return dialogue::loginUnix(s.accept()); }

// Half of the listing, then the data connection reset; the control
// connection says nothing after it.
ScriptedServer& resetListing(ScriptedServer& s, const std::string& dir) {
  DataStep half = listing(listingOf(dir) + unixLine('-', 9, "never-reported"));
  half.end = DataEnd::Reset;
  return s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /" + dir), "150 go\r\n", half, "");
}

// Half of the listing, then nothing on either connection.
ScriptedServer& stalledListing(ScriptedServer& s, const std::string& dir) {
  DataStep half = listing(unixLine('-', 9, "never-reported"));
  half.end = DataEnd::Hold;
  return s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /" + dir), "150 go\r\n", half, "");
}

ScriptedServer& refused425(ScriptedServer& s, const std::string& dir) {
  return s.on("PORT ", "200 ok\r\n").on(exactly("LIST /" + dir), "425 Can't open data connection\r\n");
}

void expectClean(const RunResult& r) {
  EXPECT_TRUE(r.exited) << r;
  EXPECT_FALSE(r.timedOut) << r;
  dialogue::expectNoSanitizerReport(r);
}

void expectScriptPlayed(ScriptedServer& s) {
  s.stop();
  EXPECT_TRUE(s.complete());
  for (const std::string& f : s.failures()) ADD_FAILURE() << f;
}

// --- replies to LIST that are no listing, in one session ---

struct ReplyCase {
  const char* name;
  int retry;
  // What /a's LIST meets after the root's listing; /b and /c are listed behind it.
  std::function<void(ScriptedServer&)> forA;
  int exitCode;
  const char* missing;  // the Missing line on standard error; null: none
  int refused, givenUp;
  bool aListed;  // /a's own entry is in the report, once
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

const ReplyCase replyCases[] = {
    {"refused550", 3,
     [](ScriptedServer& s) { s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "550 /a: Permission denied\r\n"); }, 0,
     "Missing: /a (refused: 550 /a: Permission denied)", 1, 0, false},
    // The reply of a server whose folder vanished after its parent was listed.
    {"refused501", 3,
     [](ScriptedServer& s) { s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "501 No such directory.\r\n"); }, 0,
     "Missing: /a (refused: 501 No such directory.)", 1, 0, false},
    // Refused once its data has come: nothing of it is kept.
    {"refused552AfterItsData", 3,
     [](ScriptedServer& s) {
       s.on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /a"), "150 go\r\n", listing(listingOf("a")), "552 Exceeded storage allocation\r\n");
     },
     0, "Missing: /a (refused: 552 Exceeded storage allocation)", 1, 0, false},
    // A transient refusal is tried again, and the next attempt lists.
    {"busy450ThenListed", 3,
     [](ScriptedServer& s) {
       s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "450 Directory busy\r\n");
       listed(s, "a");
     },
     0, nullptr, 0, 0, true},
    // Aborted after half its data: the half is dropped, the whole comes once.
    {"aborted451AfterItsDataThenListed", 3,
     [](ScriptedServer& s) {
       s.on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /a"), "150 go\r\n", listing(listingOf("a")), "451 Local error in processing\r\n");
       listed(s, "a");
     },
     0, nullptr, 0, 0, true},
    {"closed426ThenListed", 3,
     [](ScriptedServer& s) {
       DataStep none;
       none.connect = false;
       s.on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /a"), "150 go\r\n", none, "426 Connection closed; transfer aborted.\r\n");
       listed(s, "a");
     },
     0, nullptr, 0, 0, true},
    // A 4xx every time is no refusal: given up after Retry, exit 5.
    {"busy450EveryTime", 2,
     [](ScriptedServer& s) {
       for (int i = 0; i < 2; ++i) s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "450 Directory busy\r\n");
     },
     5, "Missing: /a (given up: no listing after 2 attempts: 450 Directory busy)", 0, 1, false},
    // 425 and another 4xx count against the same Retry.
    {"a425AndA450", 2,
     [](ScriptedServer& s) {
       refused425(s, "a");
       s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "450 Directory busy\r\n");
     },
     5, "Missing: /a (given up: no listing after 2 attempts: 450 Directory busy)", 0, 1, false},
};

class ListReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ListReply, TouchesThatDirectoryOnly) {
  const ReplyCase& c = GetParam();
  ScriptedServer s;
  rootListed(s);
  c.forA(s);
  listed(s, "b");
  listed(s, "c");
  s.start();
  auto run = TorvaneRun::against(s);  // Reconnect=0: no session is lost
  run.retry(c.retry);
  const RunResult r = run.run();
  expectClean(r);
  EXPECT_EQ(r.exitCode, c.exitCode) << r;
  EXPECT_EQ(r.report, Header + RootLines + (c.aListed ? linesOf("a") : "") + linesOf("b") + linesOf("c") + End) << r;
  if (c.missing != nullptr) {
    EXPECT_NE(r.err.find(std::string(c.missing) + "\n"), std::string::npos) << r;
  } else {
    EXPECT_EQ(r.err, "") << r;
  }
  const std::string summary = run.summaryText();
  EXPECT_NE(summary.find(missingCounts(c.refused, c.givenUp)), std::string::npos) << summary;
  EXPECT_NE(summary.find(c.exitCode == 0 ? "\"status\": \"complete\"" : "\"status\": \"incomplete\""),
            std::string::npos)
      << summary;
  expectScriptPlayed(s);
}

INSTANTIATE_TEST_SUITE_P(All, ListReply, ::testing::ValuesIn(replyCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The root is another matter: refused, there is nothing to inventory and no
// empty "complete" one is written; a transient refusal is tried as any
// directory's, and given up it leaves an inventory that says so.
TEST(ListReplyAtTheRoot, RefusedEndsTheRunAndBusyIsGivenUpAfterRetry) {
  {
    ScriptedServer s;
    dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").on(exactly("LIST /"), "501 No such directory.\r\n");
    s.start();
    const RunResult r = TorvaneRun::against(s).run();
    expectClean(r);
    EXPECT_EQ(r.exitCode, 1) << r;
    EXPECT_NE(r.err.find("Error: The server refused the listing of /: 501 No such directory."), std::string::npos)
        << r;
    EXPECT_EQ(r.report, Header) << r;
    expectScriptPlayed(s);
  }
  {
    ScriptedServer s;
    dialogue::loginUnix(s);
    for (int i = 0; i < 2; ++i) s.on("PORT ", "200 ok\r\n").on(exactly("LIST /"), "450 busy\r\n");
    s.start();
    auto run = TorvaneRun::against(s);
    run.retry(2);
    const RunResult r = run.run();
    expectClean(r);
    EXPECT_EQ(r.exitCode, 5) << r;
    EXPECT_NE(r.err.find("Missing: / (given up: no listing after 2 attempts: 450 busy)"), std::string::npos) << r;
    EXPECT_NE(run.summaryText().find("\"status\": \"incomplete\""), std::string::npos) << run.summaryText();
    expectScriptPlayed(s);
  }
}

// --- listings whose data connection breaks or stalls, across sessions ---

struct BrokenCase {
  const char* name;
  int retry;
  int reconnect;
  int timeout;
  // Everything after the root's listing in the first session, and the
  // sessions that replace it.
  std::function<void(ScriptedServer&)> script;
  std::vector<std::string> missing;  // Missing lines, in their order
  int givenUp;
  std::string listedLines;  // the report's lines after the root's
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

const BrokenCase brokenCases[] = {
    // Reset in every session: Retry attempts, each in a session of its own,
    // then /a is given up and the next session lists the rest.
    {"resetInEverySession", 2, 5, 10,
     [](ScriptedServer& s) {
       resetListing(s, "a");
       resetListing(newSession(s), "a");
       listed(listed(newSession(s), "b"), "c");
     },
     {"Missing: /a (given up: the data connection broke ("}, 1, linesOf("b") + linesOf("c")},
    // A 425 in the first session and a reset: two attempts.
    {"a425ThenAReset", 2, 5, 10,
     [](ScriptedServer& s) {
       resetListing(refused425(s, "a"), "a");
       listed(listed(newSession(s), "b"), "c");
     },
     {"Missing: /a (given up: the data connection broke ("}, 1, linesOf("b") + linesOf("c")},
    // The reset's attempt goes with /a to the next session, whose 425 is
    // the last; that session lists the rest.
    {"aResetThenA425InTheNextSession", 2, 5, 10,
     [](ScriptedServer& s) {
       resetListing(s, "a");
       listed(listed(refused425(newSession(s), "a"), "b"), "c");
     },
     {"Missing: /a (given up: no data connection after 2 attempts: 425 Can't open data connection)"}, 1,
     linesOf("b") + linesOf("c")},
    // A stall and a reset count alike.
    {"aStallThenAReset", 2, 5, 2,
     [](ScriptedServer& s) {
       stalledListing(s, "a");
       resetListing(newSession(s), "a");
       listed(listed(newSession(s), "b"), "c");
     },
     {"Missing: /a (given up: the data connection broke ("}, 1, linesOf("b") + linesOf("c")},
    // A reset once, and the next session lists /a whole.
    {"aResetThenListed", 3, 5, 10,
     [](ScriptedServer& s) {
       resetListing(s, "a");
       listed(listed(listed(newSession(s), "a"), "b"), "c");
     },
     {}, 0, linesOf("a") + linesOf("b") + linesOf("c")},
    // 530 to a LIST: the server ended the login, not the directory's
    // listing. A new session logs in and lists /a; nothing is missing.
    {"loginEndedThenListedInTheNextSession", 2, 5, 10,
     [](ScriptedServer& s) {
       s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "530 Not logged in.\r\n");
       listed(listed(listed(newSession(s), "a"), "b"), "c");
     },
     {}, 0, linesOf("a") + linesOf("b") + linesOf("c")},
    // Two bad directories in a row: a directory given up starts the
    // Reconnect count again, so four losses in a row under Reconnect=3
    // still reach /c.
    {"twoBadDirectoriesInARow", 2, 3, 10,
     [](ScriptedServer& s) {
       resetListing(s, "a");
       resetListing(newSession(s), "a");
       resetListing(newSession(s), "b");
       resetListing(newSession(s), "b");
       listed(newSession(s), "c");
     },
     {"Missing: /a (given up: the data connection broke (", "Missing: /b (given up: the data connection broke ("}, 2,
     linesOf("c")},
};

class BrokenListing : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenListing, CountsAsAnAttemptAndTheRestIsListed) {
  const BrokenCase& c = GetParam();
  ScriptedServer s;
  rootListed(s);
  c.script(s);
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", c.reconnect).retry(c.retry).timeout(c.timeout).trace(1);
  const RunResult r = run.run();
  expectClean(r);
  EXPECT_EQ(r.exitCode, c.missing.empty() ? 0 : 5) << r;
  EXPECT_EQ(r.report, Header + RootLines + c.listedLines + End) << r;
  EXPECT_EQ(r.report.find("never-reported"), std::string::npos) << r;
  std::size_t at = 0;
  for (const std::string& line : c.missing) {
    at = r.err.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << r;
  }
  const std::string summary = run.summaryText();
  EXPECT_NE(summary.find(missingCounts(0, c.givenUp)), std::string::npos) << summary;
  EXPECT_NE(summary.find(c.missing.empty() ? "\"status\": \"complete\"" : "\"status\": \"incomplete\""),
            std::string::npos)
      << summary;
  expectScriptPlayed(s);
}

// A login the server ends every time is lost for good: the run stops at
// Reconnect with its reason, never an inventory "complete" without /a.
TEST(LoginEndedAtEveryListing, StopsTheRunAtReconnect) {
  ScriptedServer s;
  rootListed(s);
  s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "530 Not logged in.\r\n");
  for (int i = 0; i < 2; ++i) newSession(s).on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "530 Not logged in.\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", 2);
  const RunResult r = run.run();
  expectClean(r);
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("the server ended the login: 530 to LIST"), std::string::npos) << r;
  EXPECT_EQ(r.report.find("Directory at:"), 0u) << r;
  EXPECT_EQ(r.report.find(End), std::string::npos) << r;
  EXPECT_EQ(r.err.find("Missing: /a"), std::string::npos) << r;
  expectScriptPlayed(s);
}

INSTANTIATE_TEST_SUITE_P(All, BrokenListing, ::testing::ValuesIn(brokenCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
