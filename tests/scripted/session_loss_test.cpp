// Two sessions side by side, each connection on a scripted server of its own:
// the server closes one session's control connection in each state a session
// can be in, and the run still gives the undisturbed report, every entry
// once - the directory that was in flight is listed again from its start, by
// whichever session asks first, and nothing it had sent is kept.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scripted/dialogue_support.h"
#include "tests/support/connection_splitter.h"

namespace {

using fixture::ConnectionSplitter;
using fixture::DataEnd;
using fixture::DataStep;
using fixture::exactly;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;
using fixture::VirtualTree;
using std::chrono::milliseconds;

using dialogue::listing;

constexpr milliseconds SecondGreetsAfter{500};

// The first directory listed after the root is the one the faults hit.
// "a x" holds a blank: LIST cannot take it, so it is entered with CWD.
// `more` directories below /b give the sessions more to share.
VirtualTree treeWithFirst(const std::string& first, int more = 0) {
  VirtualTree t;
  t.listings["/"] = unixLine('d', 1, first) + unixLine('d', 1, "b") + unixLine('d', 1, "c") + unixLine('-', 5, "f");
  t.listings["/" + first] = unixLine('-', 11, "one") + unixLine('-', 12, "two");
  t.listings["/b"] = unixLine('-', 13, "three");
  for (int i = 1; i <= more; ++i) {
    const std::string name = "b" + std::to_string(i);
    t.listings["/b"] += unixLine('d', 1, name);
    t.listings["/b/" + name] = unixLine('-', static_cast<std::uint32_t>(i), "inner");
  }
  t.listings["/c"] = unixLine('-', 14, "four");
  return t;
}

// The second session's server takes its time over each listing, so that it
// is still at work when the first session's replacements come: a crawl
// that is whole before a replacement connects ends without it.
constexpr int SharedDirectories = 8;
VirtualTree slowly(VirtualTree t) {
  t.listPause = milliseconds(400);
  return t;
}

std::string undisturbedReport(const VirtualTree& tree) {
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  const RunResult r = TorvaneRun::against(s).run();
  EXPECT_TRUE(r.succeeded()) << r;
  return r.report;
}

enum class Way { Active, Passive, Auto };

const char* modeName(Way way) {
  switch (way) {
    case Way::Active: return "active";
    case Way::Passive: return "passive";
    case Way::Auto: return "auto";
  }
  return "auto";
}

// Login and the root's listing: from here on the report has started, so a
// lost session is replaced.
ScriptedServer& listRoot(ScriptedServer& s, Way way, const VirtualTree& tree) {
  dialogue::loginUnix(s);
  if (way == Way::Passive) {
    s.onEpsv();
  } else {
    s.on("PORT ", "200 ok\r\n");
  }
  return s.onList(exactly("LIST /"), "150 go\r\n", listing(tree.listings.at("/")), "226 ok\r\n");
}

// The first session is lost as its next directory's data connection is
// asked for; its replacement meets the login fault.
ScriptedServer& lostAtPort(ScriptedServer& s) { return s.on("PORT ", "").close().accept(); }

const std::string MlstFeatures = "211-Features:\r\n MLST type*;size*;modify*;\r\n211 End\r\n";
const std::string Utf8Features = "211-Features:\r\n UTF8\r\n211 End\r\n";

struct LossCase {
  const char* name;
  Way way;
  const char* first;  // the name of the first directory below the root
  // The first connection's script from the root's listing on, up to the
  // close; the next connection of the first server serves the tree.
  void (*fault)(ScriptedServer&, const VirtualTree&);
  int retry = 3;
  bool rootInFlight = false;  // the fault comes in place of the root's listing
};

const LossCase lossCases[] = {
    // In the listing loop, with the first directory in flight.
    {"afterPort", Way::Active, "a", [](ScriptedServer& s, const VirtualTree&) { s.on("PORT ", "").close(); }},
    {"afterList", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) { s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "").close(); }},
    {"midListing", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree& t) {
       DataStep half = listing(t.listings.at("/a").substr(0, 30));
       half.end = DataEnd::Hold;
       s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /a"), "150 go\r\n", half, "").close();
     }},
    {"dataDoneNoFinalReply", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree& t) {
       s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /a"), "150 go\r\n", listing(t.listings.at("/a")), "").close();
     }},
    // The listing came empty; the CWD that asks whether it is readable is
    // never answered, so the directory is neither readable nor empty yet.
    {"emptyListingCwdCheck", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       s.on("PORT ", "200 ok\r\n")
           .onList(exactly("LIST /a"), "150 go\r\n", listing(""), "226 ok\r\n")
           .on(exactly("CWD /a"), "")
           .close();
     }},
    {"cwdIntoDirectory", Way::Active, "a x",
     [](ScriptedServer& s, const VirtualTree&) { s.on("PORT ", "200 ok\r\n").on(exactly("CWD /a x"), "").close(); }},
    // Four 425s: the fifth attempt waits a second, and the server goes then.
    {"retryPause", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       for (int i = 0; i < 4; ++i) s.on("PORT ", "200 ok\r\n").on(exactly("LIST /a"), "425 no data\r\n");
       s.pause(milliseconds(300)).close();
     },
     10},
    {"afterEpsv", Way::Passive, "a", [](ScriptedServer& s, const VirtualTree&) { s.on(exactly("EPSV"), "").close(); }},
    {"afterPasv", Way::Passive, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       s.on(exactly("EPSV"), "500 no EPSV\r\n").on(exactly("PASV"), "").close();
     }},
    // Gone while the session connects to the data port (or has just sent LIST).
    {"dataConnect", Way::Passive, "a", [](ScriptedServer& s, const VirtualTree&) { s.onEpsv().close(); }},
    // Auto mode's first LIST, whose connect-back never comes, is ended
    // with ABOR after ten seconds; the server goes instead of answering.
    {"afterAbort", Way::Auto, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       DataStep none;
       none.connect = false;
       s.on("PORT ", "200 ok\r\n").onList(exactly("LIST /"), "150 go\r\n", none, "").on(exactly("ABOR"), "").close();
     },
     3, true},
    // The replacement of the first session is lost during its login.
    {"beforeGreeting", Way::Active, "a", [](ScriptedServer& s, const VirtualTree&) { lostAtPort(s).close(); }},
    {"afterUser", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       lostAtPort(s).greet("220 again\r\n").on(exactly("USER anonymous"), "").close();
     }},
    {"afterPass", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       lostAtPort(s).greet("220 again\r\n").on(exactly("USER anonymous"), "331 password\r\n").on("PASS ", "").close();
     }},
    {"afterFeat", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) { dialogue::loginOnly(lostAtPort(s)).on(exactly("FEAT"), "").close(); }},
    {"afterOptsUtf8", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       dialogue::loginOnly(lostAtPort(s)).on(exactly("FEAT"), Utf8Features).on(exactly("OPTS UTF8 ON"), "").close();
     }},
    {"afterOptsMlst", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       dialogue::loginOnly(lostAtPort(s)).on(exactly("FEAT"), MlstFeatures).on("OPTS MLST ", "").close();
     }},
    {"afterMlstRoot", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       dialogue::loginOnly(lostAtPort(s))
           .on(exactly("FEAT"), MlstFeatures)
           .on("OPTS MLST ", "200 ok\r\n")
           .on(exactly("MLST /"), "")
           .close();
     }},
    {"afterSyst", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       dialogue::loginOnly(lostAtPort(s)).on(exactly("FEAT"), dialogue::NoFeatures).on(exactly("SYST"), "").close();
     }},
    {"afterHelp", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       dialogue::loginOnly(lostAtPort(s))
           .on(exactly("FEAT"), dialogue::NoFeatures)
           .on(exactly("SYST"), "215 Mystery\r\n")
           .on(exactly("HELP"), "")
           .close();
     }},
    {"afterDirStyle", Way::Active, "a",
     [](ScriptedServer& s, const VirtualTree&) {
       dialogue::loginOnly(lostAtPort(s))
           .on(exactly("FEAT"), dialogue::NoFeatures)
           .on(exactly("SYST"), "215 Windows_NT\r\n")
           .on(exactly("SITE DIRSTYLE"), "")
           .close();
     }},
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

void expectWhole(const RunResult& r, const std::string& expected) {
  EXPECT_TRUE(r.succeeded()) << r;
  EXPECT_EQ(r.report, expected) << r;
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r;
  dialogue::expectNoSanitizerReport(r);
}

void expectPlayed(ScriptedServer& s, const char* which) {
  EXPECT_TRUE(s.complete()) << which;
  s.stop();
  for (const std::string& f : s.failures()) ADD_FAILURE() << which << ": " << f;
}

// Starts both servers, and torvane with two sessions through a splitter
// that hands the control connections to the servers' ports in `order`
// (first: 0, second: 1); `mode` is the data mode, `more` adds settings.
// `connections` takes how many control connections the splitter relayed.
RunResult runTwoSessions(ScriptedServer& first, ScriptedServer& second, const std::vector<int>& order,
                         const std::string& mode, const std::function<void(TorvaneRun&)>& more = {},
                         int* connections = nullptr) {
  first.start();
  second.start();
  std::vector<int> ports;
  for (const int k : order) ports.push_back(k == 0 ? first.port() : second.port());
  ConnectionSplitter splitter(ports);
  splitter.start();
  auto run = TorvaneRun::againstPort(splitter.port());
  run.set("ListOptions", "").set("Connections", 2).set("Reconnect", 5).set("Mode", mode);
  if (more) more(run);
  RunResult result = run.run();
  if (connections != nullptr) *connections = splitter.connections();
  return result;
}

class SessionLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(SessionLoss, TheDirectoryInFlightIsListedAgainAndEveryEntryReportedOnce) {
  const LossCase& c = GetParam();
  const VirtualTree tree = treeWithFirst(c.first, SharedDirectories);
  const std::string expected = undisturbedReport(tree);

  // The first connection lists the root and takes the first directory
  // below it; the second session lists what it finds meanwhile.
  ScriptedServer first;
  c.fault(c.rootInFlight ? dialogue::loginUnix(first) : listRoot(first, c.way, tree), tree);
  dialogue::loginUnix(first.accept()).serve(tree);
  // The second greets later, so that the root is the first session's.
  ScriptedServer second;
  dialogue::loginUnix(second.pause(SecondGreetsAfter)).serve(slowly(tree));
  // The replacements connect to the first server again.
  const RunResult r =
      runTwoSessions(first, second, {0, 1, 0}, modeName(c.way), [&](TorvaneRun& run) { run.retry(c.retry); });
  expectWhole(r, expected);
  expectPlayed(first, "first server");
  expectPlayed(second, "second server");
}

INSTANTIATE_TEST_SUITE_P(All, SessionLoss, ::testing::ValuesIn(lossCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The server turns the replacement of a lost session away at its limit:
// the other session lists the rest, and one note says the run went on with
// fewer.
TEST(SessionLossAtTheLimit, AReplacementRefusedWith421LeavesTheRunToTheOther) {
  const VirtualTree tree = treeWithFirst("a", SharedDirectories);
  const std::string expected = undisturbedReport(tree);
  ScriptedServer first;
  lostAtPort(listRoot(first, Way::Active, tree)).greet("421 Too many connections.\r\n").close();
  ScriptedServer second;
  dialogue::loginUnix(second.pause(SecondGreetsAfter)).serve(slowly(tree));
  int relayed = 0;
  const RunResult r = runTwoSessions(first, second, {0, 1, 0}, "active", {}, &relayed);
  expectWhole(r, expected);
  EXPECT_EQ(r.err, "Note: the server took 1 of 2 connections (Server is being shutting down: 421 Too many connections.)\n")
      << r;
  EXPECT_EQ(relayed, 3) << r;
  expectPlayed(first, "first server");
  expectPlayed(second, "second server");
}

// The other session lists every directory, the lost one's too, while the
// lost one's replacement is still due or still waits for a greeting: the
// crawl is whole, and the run ends complete without waiting for it.
struct LateReplacementCase {
  const char* name;
  milliseconds secondGreetsAfter;  // the replacement is due after 1 s
};

const LateReplacementCase lateReplacementCases[] = {
    {"replacementStillDue", milliseconds(500)},
    {"replacementLoggingIn", milliseconds(2000)},
};

void PrintTo(const LateReplacementCase& c, std::ostream* os) { *os << c.name; }

class SessionLossLateReplacement : public ::testing::TestWithParam<LateReplacementCase> {};

TEST_P(SessionLossLateReplacement, AWholeCrawlEndsCompleteWithoutIt) {
  const VirtualTree tree = treeWithFirst("a");
  const std::string expected = undisturbedReport(tree);
  ScriptedServer first;
  // The replacement's connection is taken and never greeted.
  lostAtPort(listRoot(first, Way::Active, tree)).pause(milliseconds(30000));
  ScriptedServer second;
  dialogue::loginUnix(second.pause(GetParam().secondGreetsAfter)).serve(tree);
  // One replacement only: a replacement that held the run would time out
  // at its login and end it with an error.
  const RunResult r = runTwoSessions(first, second, {0, 1, 0}, "active",
                                     [](TorvaneRun& run) { run.set("Reconnect", 1).trace(1); });
  expectWhole(r, expected);
  EXPECT_EQ(r.err, "") << r;
  // Whichever session reached the first server first is the one lost.
  EXPECT_NE(r.trace.find(" lost (the server closed the control connection): a new one in 1 s"), std::string::npos)
      << r;
  expectPlayed(second, "second server");
}

INSTANTIATE_TEST_SUITE_P(All, SessionLossLateReplacement, ::testing::ValuesIn(lateReplacementCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A session waiting for another's listing to bring directories is lost, and
// its replacement has connected before that listing ends: the crawl wakes
// the replacement, never the session that is gone.
TEST(SessionLossWaiting, ASessionLostWhileWaitingForWorkIsNotWokenAfterIt) {
  const VirtualTree tree = treeWithFirst("a");
  const std::string expected = undisturbedReport(tree);

  // The first session's listing of /a takes its time ...
  ScriptedServer first;
  listRoot(first, Way::Active, tree)
      .on("PORT ", "200 ok\r\n")
      .pause(milliseconds(2500))
      .onList(exactly("LIST /a"), "150 go\r\n", listing(tree.listings.at("/a")), "226 ok\r\n")
      .serve(tree);
  // ... while the second lists the rest, waits, and is cut off waiting.
  ScriptedServer second;
  dialogue::loginUnix(second.pause(SecondGreetsAfter))
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /b"), "150 go\r\n", listing(tree.listings.at("/b")), "226 ok\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /c"), "150 go\r\n", listing(tree.listings.at("/c")), "226 ok\r\n")
      .pause(milliseconds(300))
      .close()
      .accept();
  dialogue::loginUnix(second).serve(tree);
  const RunResult r = runTwoSessions(first, second, {0, 1}, "active", [](TorvaneRun& run) { run.trace(1); });
  expectWhole(r, expected);
  EXPECT_NE(r.trace.find("lost"), std::string::npos) << r;
  expectPlayed(first, "first server");
  expectPlayed(second, "second server");
}

}  // namespace
