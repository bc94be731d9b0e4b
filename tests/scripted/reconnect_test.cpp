// A session lost in the middle of a crawl is replaced: the new one logs in
// again, lists the directory that was in flight from its start, and the
// report is the one an undisturbed run writes, every entry once. A listing
// that stalls is given up, and the crawl completes the rest.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

using dialogue::expectNoSanitizerReport;
using dialogue::listing;

const std::string RootListing = unixLine('d', 1, "a") + unixLine('d', 1, "b") + unixLine('-', 5, "f");

VirtualTree tree() {
  VirtualTree t;
  t.listings["/"] = RootListing;
  t.listings["/a"] = unixLine('-', 11, "one") + unixLine('-', 12, "two");
  t.listings["/b"] = unixLine('-', 13, "three");
  return t;
}

// The report of a run that met no fault.
std::string undisturbedReport() {
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree());
  s.start();
  const RunResult r = TorvaneRun::against(s).run();
  EXPECT_TRUE(r.succeeded()) << r;
  return r.report;
}

struct LostSession {
  const char* name;
  // The first connection's script up to the fault; the server then takes
  // the next connection and serves the whole tree on it.
  void (*fault)(ScriptedServer&);
};

const LostSession lostSessions[] = {
    {"controlResetDuringList",
     [](ScriptedServer& s) {
       DataStep half = listing(RootListing);
       half.end = DataEnd::Hold;
       dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", half, "");
       s.reset();
     }},
    {"controlCloseBetweenDirectories",
     [](ScriptedServer& s) {
       dialogue::loginUnix(s)
           .on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
           // Closed once the next PORT is read and before it is answered:
           // nothing the client sent is left unread, which would make the
           // close a reset.
           .on("PORT ", "");
       s.close();
     }},
    {"dataResetMidListing",
     [](ScriptedServer& s) {
       DataStep cut = listing(RootListing.substr(0, RootListing.size() / 2));
       cut.end = DataEnd::Reset;
       dialogue::loginUnix(s).on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", cut, "");
     }},
    {"serviceNotAvailable421",
     [](ScriptedServer& s) {
       dialogue::loginUnix(s)
           .on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
           .on("PORT ", "200 ok\r\n")
           .on(exactly("LIST /a"), "421 Timeout, closing control connection\r\n");
       s.close();
     }},
    // Once a PORT was taken, the next goes with its LIST in one write; a
    // server that then refuses the PORT, or answers the LIST first, would
    // have its replies taken for others'. The replacement sends each alone.
    {"pipelinedPortRefused",
     [](ScriptedServer& s) {
       dialogue::loginUnix(s)
           .on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
           .on("PORT ", "500 PORT not allowed now\r\n")
           .on(exactly("LIST /a"), "503 Bad sequence of commands\r\n");
       s.close();
     }},
    {"pipelinedRepliesOutOfOrder",
     [](ScriptedServer& s) {
       dialogue::loginUnix(s)
           .on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
           .on("PORT ", "")
           .on(exactly("LIST /a"), "150 go\r\n200 ok\r\n");
       s.close();
     }},
};

void PrintTo(const LostSession& l, std::ostream* os) { *os << l.name; }

// The run lost its first session and its replacement listed the rest: the
// report of a run that lost nothing, nothing on standard error, and the
// server's script played without a mismatch.
void expectTheReplacementFinishes(TorvaneRun& run, ScriptedServer& s, const std::string& expected) {
  const RunResult r = run.run();
  EXPECT_TRUE(r.succeeded()) << r;
  expectNoSanitizerReport(r);
  EXPECT_EQ(r.report, expected) << r;
  EXPECT_EQ(r.err, "") << r;
  EXPECT_NE(r.trace.find("Session 0 lost"), std::string::npos) << r;
  s.stop();
  EXPECT_TRUE(s.failures().empty()) << s.failures().front();
}

class Reconnect : public ::testing::TestWithParam<LostSession> {};

TEST_P(Reconnect, ALostSessionIsReplacedAndEveryEntryReportedOnce) {
  const std::string expected = undisturbedReport();
  ScriptedServer s;
  GetParam().fault(s);
  s.accept();
  dialogue::loginUnix(s).serve(tree());
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", 2).trace(1);
  expectTheReplacementFinishes(run, s, expected);
}

INSTANTIATE_TEST_SUITE_P(All, Reconnect, ::testing::ValuesIn(lostSessions),
                         [](const auto& p) { return std::string(p.param.name); });

// Passive mode sends EPSV with its LIST in one write once two listings of
// the session went one command at a time. A server that then refuses the
// EPSV, or answers the LIST in its place, would have its replies taken for
// others': the session is replaced, and the replacement sends each alone.
struct PipelinedPassiveFault {
  const char* name;
  const char* epsvReply;
  const char* listReply;
};

const PipelinedPassiveFault pipelinedPassiveFaults[] = {
    {"epsvRefused", "500 EPSV not allowed now\r\n", "503 Bad sequence of commands\r\n"},
    {"listAnsweredFirst", "", "150 go\r\n"},
};

void PrintTo(const PipelinedPassiveFault& f, std::ostream* os) { *os << f.name; }

class PipelinedPassive : public ::testing::TestWithParam<PipelinedPassiveFault> {};

TEST_P(PipelinedPassive, AReplyThatDoesNotFitReplacesTheSession) {
  const std::string expected = undisturbedReport();
  const VirtualTree t = tree();
  ScriptedServer s;
  dialogue::loginUnix(s)
      .onEpsv()
      .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
      .onEpsv()
      .onList(exactly("LIST /a"), "150 go\r\n", listing(t.listings.at("/a")), "226 ok\r\n")
      // The LIST is read right behind the EPSV, before the EPSV is answered.
      .on(exactly("EPSV"), GetParam().epsvReply)
      .on(exactly("LIST /b"), GetParam().listReply);
  s.close();
  s.accept();
  dialogue::loginUnix(s).serve(t);
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Mode", "passive").set("Reconnect", 2).trace(1);
  expectTheReplacementFinishes(run, s, expected);
}

INSTANTIATE_TEST_SUITE_P(All, PipelinedPassive, ::testing::ValuesIn(pipelinedPassiveFaults),
                         [](const auto& p) { return std::string(p.param.name); });

// A listing that came empty is not whole before the CWD that asks whether
// the directory can be read has its answer: lost while waiting for it, or
// told the login has ended, the session hands the directory back, and the
// replacement lists it again and its CWD decides.
struct EmptyListingCheck {
  const char* name;
  std::string firstCwdReply;  // what the first session's CWD meets
  bool closedAfter;           // the first session's control connection closes behind it
  std::string secondCwdReply;
  std::string err;
};

void PrintTo(const EmptyListingCheck& c, std::ostream* os) { *os << c.name; }

const EmptyListingCheck emptyListingChecks[] = {
    // Lost while waiting for the answer. One word for the directory in both lines.
    {"lostBeforeItsAnswer", "", true, "550 Permission denied.\r\n",
     "Note: 1 directory could not be read (unreadable: listed as itself, or as empty)\n"
     "Missing: /e (unreadable: listed as empty, and CWD refused: 550 Permission denied.)\n"},
    // A 530 is the login the server ended (an idle limit), which says
    // nothing of the directory: it is never named unreadable on that word.
    {"answeredByAnEndedLogin", "530 Not logged in.\r\n", false, "250 ok\r\n", ""},
};

class EmptyListingCwdCheck : public ::testing::TestWithParam<EmptyListingCheck> {};

TEST_P(EmptyListingCwdCheck, WithoutItsAnswerTheDirectoryIsListedAgain) {
  const EmptyListingCheck& c = GetParam();
  const std::string root = unixLine('d', 1, "e") + unixLine('-', 5, "f");
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(root), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /e"), "150 go\r\n", listing(""), "226 ok\r\n")
      .on(exactly("CWD /e"), c.firstCwdReply);
  if (c.closedAfter) s.close();
  s.accept();
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /e"), "150 go\r\n", listing(""), "226 ok\r\n")
      .on(exactly("CWD /e"), c.secondCwdReply);
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", 2);
  const RunResult r = run.run();
  EXPECT_TRUE(r.succeeded()) << r;
  expectNoSanitizerReport(r);
  EXPECT_EQ(r.err, c.err) << r;
  EXPECT_TRUE(s.complete()) << r;
  s.stop();
  for (const std::string& f : s.failures()) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(All, EmptyListingCwdCheck, ::testing::ValuesIn(emptyListingChecks),
                         [](const auto& p) { return std::string(p.param.name); });

// Mode=auto: what the lost session found of the data connections, the
// replacement takes as found - it goes passive at once where the server
// cannot connect back, and stays active where a connection came, so a 425
// is a retry then and no switch.
struct LearntMode {
  const char* name;
  void (*first)(ScriptedServer&);   // the lost session, from its login on
  void (*second)(ScriptedServer&);  // the replacement, after its login
  const char* notes;                // standard error
};

const LearntMode learntModes[] = {
    {"passiveAfterPortRefused",
     [](ScriptedServer& s) {
       s.on("PORT ", "500 no PORT here\r\n")
           .onEpsv()
           .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
           .on(exactly("EPSV"), "");
     },
     [](ScriptedServer& s) {
       s.onEpsv().onList(exactly("LIST /a"), "150 go\r\n", listing(tree().listings.at("/a")), "226 ok\r\n");
       s.serve(tree());
     },
     "Note: the server cannot connect back (PORT refused); passive mode is used for the rest of the run\n"},
    {"activeAfterAConnection",
     [](ScriptedServer& s) {
       s.on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
           .on("PORT ", "");
     },
     [](ScriptedServer& s) {
       s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "425 no data now\r\n").serve(tree());
     },
     ""},
};

void PrintTo(const LearntMode& m, std::ostream* os) { *os << m.name; }

class ReplacementMode : public ::testing::TestWithParam<LearntMode> {};

TEST_P(ReplacementMode, IsTheModeTheLostSessionFound) {
  const std::string expected = undisturbedReport();
  ScriptedServer s;
  GetParam().first(dialogue::loginUnix(s));
  s.close().accept();
  GetParam().second(dialogue::loginUnix(s));
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", 2).set("Mode", "auto");
  const RunResult r = run.run();
  EXPECT_TRUE(r.succeeded()) << r;
  expectNoSanitizerReport(r);
  EXPECT_EQ(r.report, expected) << r;
  EXPECT_EQ(r.err, GetParam().notes) << r;
  EXPECT_TRUE(s.complete()) << r;
  s.stop();
  for (const std::string& f : s.failures()) ADD_FAILURE() << f;
}

INSTANTIATE_TEST_SUITE_P(All, ReplacementMode, ::testing::ValuesIn(learntModes),
                         [](const auto& p) { return std::string(p.param.name); });

// Without replacements a lost session still ends the run, as it says.
TEST(Reconnect, ZeroEndsTheRunAtTheFirstLoss) {
  ScriptedServer s;
  lostSessions[1].fault(s);
  s.start();
  const RunResult r = TorvaneRun::against(s).run();  // Reconnect=0
  EXPECT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("closed the control connection"), std::string::npos) << r;
}

// A server that goes on closing every new session: the attempts in a row
// are bounded, and the run fails with the last loss.
TEST(Reconnect, AttemptsInARowAreBounded) {
  ScriptedServer s;
  lostSessions[1].fault(s);
  for (int i = 0; i < 2; ++i) s.accept().close();
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", 2);
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = run.run();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.report.find("*** END"), std::string::npos) << r;
  // Pauses of 1 and 2 seconds before the two attempts.
  EXPECT_GE(took, std::chrono::seconds(3)) << r;
  EXPECT_LT(took, std::chrono::seconds(15)) << r;
}

// Reconnect bounds the losses in a row, not those of the run: a replacement
// that ended a listing before it was lost in turn starts the count again.
TEST(Reconnect, ASessionThatListedStartsTheCountAgain) {
  const std::string expected = undisturbedReport();
  ScriptedServer s;
  lostSessions[1].fault(s);  // lost after listing /
  s.accept();
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /a"), "150 go\r\n", listing(tree().listings.at("/a")), "226 ok\r\n")
      .on("PORT ", "");
  s.close().accept();
  dialogue::loginUnix(s).serve(tree());
  s.start();
  auto run = TorvaneRun::against(s);
  run.set("Reconnect", 1);
  const RunResult r = run.run();
  EXPECT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.report, expected) << r;
  s.stop();
  EXPECT_TRUE(s.complete()) << r;
  for (const std::string& f : s.failures()) ADD_FAILURE() << f;
}

// A listing whose data connection never comes is given up after its
// retries (Retry=1: at the first stall); the rest of the tree is listed by
// the session that replaces the stalled one, and the run is incomplete.
TEST(Reconnect, AStalledListingIsGivenUpAndTheCrawlCompletes) {
  ScriptedServer s;
  DataStep none;
  none.connect = false;
  dialogue::loginUnix(s)
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", listing(RootListing), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /a"), "150 go\r\n", none, "");
  s.accept();
  dialogue::loginUnix(s).serve(tree());
  s.start();
  auto run = TorvaneRun::against(s);
  constexpr int TimeoutSeconds = 2;
  run.set("Reconnect", 2).retry(1).timeout(TimeoutSeconds);
  const auto started = std::chrono::steady_clock::now();
  const RunResult r = run.run();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  expectNoSanitizerReport(r);
  EXPECT_LT(took, std::chrono::seconds(TimeoutSeconds + 5)) << r;
  EXPECT_NE(r.report.find("/b/three\r\n*** END WRITE DIRECTORY WITH NO ERROR ***\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.report.find("/a/one"), std::string::npos) << r;
  EXPECT_NE(r.err.find("Missing: /a (given up: the listing stalled"), std::string::npos) << r;
  std::string summary;
  ASSERT_TRUE(fixture::readWholeFile(run.reportPath() + ".summary.json", summary));
  EXPECT_NE(summary.find("\"status\": \"incomplete\""), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"path\": \"/a\""), std::string::npos) << summary;
}

}  // namespace
