// Whole runs of the program against a scripted server: the dialogue of the
// login and detection, the trace it leaves, and how each refusal ends a run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "scripted/dialogue_support.h"
#include "tests/support/unique_fd.h"

namespace {

using fixture::DataStep;
using fixture::exactly;
using fixture::ScriptedServer;
using fixture::TorvaneRun;

// Runs login, detection and the listing of an empty root, then checks the commands sent, the trace
// and the report. Replies expected below but not scripted here, such as "220 scripted ready" and
// "215 UNIX Type: L8", have to come from loginUnix, so a change of wording there breaks this test.
TEST(LoginDialogue, FullTraceOfAnEmptyServer) {
  ScriptedServer s;
  dialogue::loginUnix(s)
      .on("PORT ", "200 PORT ok\r\n")
      .onList(exactly("LIST /"), "150 Here comes the listing\r\n", DataStep{}, "226 Done\r\n")
      .on(exactly("CWD /"), "250 ok\r\n");
  s.start();
  TorvaneRun run = TorvaneRun::against(s);
  run.trace(63);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.failures().empty()) << s.failures().front();

  const std::string& received = s.received();
  // rfind with position 0 can match at index 0 alone, so this reads as "starts with". The report
  // and trace checks below use the same idiom.
  EXPECT_EQ(received.rfind("USER anonymous\r\nPASS ", 0), 0u) << received;
  // One literal holds three commands, so nothing may be sent between FEAT, SYST and PORT. It stops
  // after the address because the last two numbers are the data port's high and low bytes, which
  // change from run to run: port 50000 would be sent as 195,80.
  EXPECT_NE(received.find("\r\nFEAT\r\nSYST\r\nPORT 127,0,0,1,"), std::string::npos) << received;
  EXPECT_NE(received.find("\r\nLIST /\r\n"), std::string::npos) << received;

  const auto lines = dialogue::traceEntries(r.trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "FILENAME :" + run.tracePath());
  EXPECT_EQ(lines[1], "");
  // Names the absent entry in the failure message. gtest evaluates the streamed text after the
  // condition, so inOrder has already filled it. The expected entries keep the CR of their CRLF,
  // and the PORT command with its changing port is left out of the list.
  std::string missing;
  EXPECT_TRUE(dialogue::inOrder(lines,
                                {
                                    "    Try to connect with: localhost (127.0.0.1)",
                                    "    [s] Event: 16, Error: 0",
                                    "    220 scripted ready\r",
                                    "    [s] - State: 1 response: 220",
                                    "    USER anonymous\r",
                                    "",
                                    "    331 send password\r",
                                    "    [s] - State: 2 response: 331",
                                    "    PASS ********\r",
                                    "",
                                    "    230 logged in\r",
                                    "    [s] - State: 3 response: 230",
                                    "    FEAT\r",
                                    "",
                                    "    502 FEAT not implemented\r",
                                    "    [s] - State: 14 response: 502",
                                    "    FEAT refused (502): no features known",
                                    "    Listing with LIST",
                                    "    SYST\r",
                                    "",
                                    "    215 UNIX Type: L8\r",
                                    "    [s] - State: 6 response: 215",
                                    "    [s] - State: 8 response: 200",
                                    "    LIST /\r",
                                    "    150 Here comes the listing\r",
                                    "    [s] - State: 11 response: 150",
                                },
                                missing))
      << "missing: " << missing << r;
  // Compared as a prefix: whatever follows "tot: " is left open.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("    First: p, Second: p, tot: ", 0) == 0; }));
  // The starred PASS entry above shows that the password was masked once; this rules out another
  // entry that spells it out.
  EXPECT_EQ(r.trace.find("PASS torvane@"), std::string::npos);
  EXPECT_EQ(r.report.rfind("Directory at: localhost (127.0.0.1) like user: anonymous System: Unix\r\n\r\n", 0), 0u)
      << r;
  // The end marker must be the very last line, even when the listing held no entry. reportLines
  // keeps the CR, so it belongs to the expected text.
  EXPECT_EQ(r.reportLines().back(), "*** END WRITE DIRECTORY WITH NO ERROR ***\r");
}

// The script accepts the password only in its exact form, which proves it was sent as given; the
// trace, standard error and the report are then searched for it.
TEST(LoginDialogue, PasswordIsSentButNeverShownOrTraced) {
  ScriptedServer s;
  s.greet("220 ready\r\n")
      .on(exactly("USER alice"), "331 password\r\n")
      .on(exactly("PASS s3cret-Pw"), "230 ok\r\n")
      .on(exactly("FEAT"), dialogue::NoFeatures)
      .on(exactly("SYST"), "215 UNIX\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", DataStep{}, "226 done\r\n")
      .on(exactly("CWD /"), "250 ok\r\n");
  s.start();
  auto run = TorvaneRun::against(s);
  run.user("alice", "s3cret-Pw").trace(63);
  const auto r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  // Without this, the searches below could pass just because the password never left the client.
  EXPECT_TRUE(s.complete());
  EXPECT_EQ(r.trace.find("s3cret-Pw"), std::string::npos);
  EXPECT_EQ(r.err.find("s3cret-Pw"), std::string::npos);
  EXPECT_EQ(r.report.find("s3cret-Pw"), std::string::npos);
}

// One way a server can turn the client away. Replies are scripted up to the refusal, so a null
// userReply goes with a null passReply.
struct Refusal {
  // Also becomes the test's suffix, so it must be unique and hold only letters, digits or
  // underscores, as gtest demands.
  const char* name;
  const char* greeting;
  const char* userReply;  // nullptr: no USER expected
  const char* passReply;  // nullptr: no PASS expected
  const char* message;    // the line on standard error
};

// Among these rows only a 220 greeting leads on to USER; even 200 is refused as unrecognized. Each
// message ends with the server's reply line, so "500 what" gives "Err: 500: 500 what", the code
// once from the message and once from the reply. For a multi-line reply it is the last line that
// is quoted, as encryptionRequired shows.
const Refusal refusals[] = {
    {"notReady", "120 later\r\n", nullptr, nullptr, "Error: Service not ready now - retry later: 120 later\n"},
    {"shuttingDown", "421 bye\r\n", nullptr, nullptr, "Error: Server is being shutting down: 421 bye\n"},
    {"oddGreeting", "200 hi\r\n", nullptr, nullptr, "Error: Unrecognized response: 200: 200 hi\n"},
    {"userNotLoggedIn", "220 hi\r\n", "530 no\r\n", nullptr, "Error: Not logged in: 530 no\n"},
    {"userUnavailable", "220 hi\r\n", "421 no\r\n", nullptr, "Error: Service not available: 421 no\n"},
    {"userSyntax", "220 hi\r\n", "500 what\r\n", nullptr, "Error: Contact support@torvane.invalid - Err: 500: 500 what\n"},
    {"userSequence", "220 hi\r\n", "503 order\r\n", nullptr,
     "Error: Bad sequence of command - Please contact support@torvane.invalid: 503 order\n"},
    {"userOther", "220 hi\r\n", "502 no\r\n", nullptr, "Error: Unrecognized response: 502 no\n"},
    {"passWrong", "220 hi\r\n", "331 pw\r\n", "530 wrong\r\n", "Error: Not logged in: 530 wrong\n"},
    // The server's own reason is what tells the user what to change.
    {"encryptionRequired", "220 hi\r\n", "530-Anonymous sessions\r\n530 Anonymous sessions must use encryption\r\n",
     nullptr, "Error: Not logged in: 530 Anonymous sessions must use encryption\n"},
    {"passAgain", "220 hi\r\n", "331 pw\r\n", "331 again\r\n", "Error: Unrecognized response: 331 again\n"},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class LoginRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(LoginRefusal, EndsWithItsMessageAndNonZeroExit) {
  const Refusal& c = GetParam();
  ScriptedServer s;
  s.greet(c.greeting);
  // A null reply leaves its step out: notReady scripts the greeting alone, userOther adds USER,
  // and passWrong adds both USER and PASS.
  if (c.userReply) s.on("USER ", c.userReply);
  if (c.passReply) s.on("PASS ", c.passReply);
  s.start();
  const auto r = TorvaneRun::against(s).run();
  // Checked first, since an exit code means something only if the process ended by itself and not
  // by a signal.
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r;
  // A run that never logs in must not create a report.
  EXPECT_FALSE(r.reportExists);
}

// The rows become tests such as All/LoginRefusal.EndsWithItsMessageAndNonZeroExit/notReady, so a
// filter can pick a single one.
INSTANTIATE_TEST_SUITE_P(All, LoginRefusal, ::testing::ValuesIn(refusals),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(LoginDialogue, SystRefusedEndsTheRun) {
  ScriptedServer s;
  // USER is answered with 230, which logs the client in at once, so no PASS step is scripted.
  s.greet("220 hi\r\n").on("USER ", "230 in\r\n").on("FEAT", dialogue::NoFeatures).on("SYST", "502 not here\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: Contact support@torvane.invalid - Err: 502"), std::string::npos) << r;
}

// A 332 after PASS asks for an account, and the client answers with the user name. SYST then names
// a system it does not know, which makes it ask HELP.
TEST(LoginDialogue, AccountAfterPasswordThenHelpForAnUnknownKind) {
  ScriptedServer s;
  s.greet("220 hi\r\n")
      .on(exactly("USER anonymous"), "331 pw\r\n")
      .on("PASS ", "332 account\r\n")
      .on(exactly("ACCT anonymous"), "230 in\r\n")
      .on(exactly("FEAT"), dialogue::NoFeatures)
      .on(exactly("SYST"), "215 TOPS-20\r\n")
      .on(exactly("HELP"), "214-The following commands\r\n214-are from NCSA\r\n214 end\r\n")
      .on("PORT ", "200 ok\r\n")
      .onList(exactly("LIST /"), "150 go\r\n", DataStep{}, "226 done\r\n")
      .on(exactly("CWD /"), "250 ok\r\n");
  s.start();
  const auto r = TorvaneRun::against(s).run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.complete());
  // No scripted reply contains the word Unix, so the kind in the header is the client's own
  // conclusion after TOPS-20 and the HELP text.
  EXPECT_NE(r.report.find("System: Unix\r\n"), std::string::npos) << r;
}

TEST(LoginDialogue, ServerClosingDuringLoginIsSaidInOneLine) {
  ScriptedServer s;
  // USER gets an empty reply and then the close, so the connection ends while the client is still
  // waiting for an answer.
  s.greet("220 hi\r\n").on("USER ", "").close();
  s.start();
  const auto r = TorvaneRun::against(s).run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("closed the control connection"), std::string::npos) << r;
}

TEST(Connect, RefusedConnectionEndsWithOneLineAndNonZeroExit) {
  // A port bound but never listening, for the whole run: a port let go could
  // be taken by another program's listener before the connect.
  const fixture::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port; getsockname then tells
  // which one it was.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock.get(), reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&at), &len);
  const int port = ntohs(at.sin_port);

  auto run = TorvaneRun::againstPort(port);
  run.trace(16);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Connection refused"), std::string::npos) << r;
  // 111 is ECONNREFUSED on Linux. The same event carries Error: 0 in the trace of a connection
  // that succeeds.
  EXPECT_NE(r.trace.find("Event: 16, Error: 111"), std::string::npos) << r;
}

TEST(Connect, UnresolvableNameEndsWithItsMessage) {
  // The port plays no part here, as the run ends at the name lookup.
  auto run = TorvaneRun::againstPort(21);
  // A label longer than 63 bytes is refused by the resolver itself, so the
  // test sends no query anywhere.
  const std::string host = std::string(64, 'x') + ".invalid";
  run.set("Host", host);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, 1) << r;
  // The number, then the resolver's own words for it.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("Error: Cant see internet address for " + host + R"(\. Err: \d+ \([a-z][^)]+\)\n)")))
      << r;
}

// A lookup that cannot even start fails the client's start-up: both boxes,
// in this order, and the start-up failure's status. A byte that is no
// UTF-8 cannot be turned into an IDNA name, so the lookup is refused at once.
TEST(Connect, ALookupThatCannotStartFailsTheStartUp) {
  auto run = TorvaneRun::againstPort(21);
  run.set("Host", "\xff").trace(1);
  const auto r = run.run();
  ASSERT_TRUE(r.exited) << r;
  // Status 3 sets a failed start-up apart from the 1 of a failed connection or login and the 2 of
  // a configuration error.
  EXPECT_EQ(r.exitCode, 3) << r;
  // Compared whole, not searched, so a third message or a change of order fails the test.
  EXPECT_EQ(r.err, "Error: No Async Handle\nError: CF_init error\n") << r;
  EXPECT_NE(r.trace.find("    No Async Handle\n"), std::string::npos) << r;
  EXPECT_FALSE(r.reportExists);
}

// A setting that would carry a second command (a password, user name or
// list options holding CR LF and "DELE /victim.txt") stops the run before
// the server is contacted: it receives nothing at all, so no DELE either.
TEST(LoginDialogue, ASettingHoldingALineBreakSendsNothing) {
  const std::string injected = "\r\nDELE /victim.txt";
  struct Case {
    const char* name;
    std::vector<std::string> launcher;  // how the environment is given
    std::vector<std::string> options;   // before the INI path
    std::string passwordFile;           // the first line's bytes, when not empty
    std::string message;
  };
  // Each row brings the line break in by another way, and its message must name that way. The
  // password file uses a lone CR because an LF would simply end the first line, leaving nothing to
  // reject.
  const Case cases[] = {
      {"TORVANE_PASSWORD", {"/usr/bin/env", "TORVANE_PASSWORD=pw" + injected}, {}, "",
       "Configuration error: Password holds a CR, LF or NUL, which would end its command early (from "
       "TORVANE_PASSWORD)\n"},
      {"--user", {}, {"--user=walker" + injected}, "",
       "Configuration error: User holds a CR, LF or NUL, which would end its command early (--user on the command "
       "line)\n"},
      {"--list-options", {}, {"--list-options=-a" + injected}, "",
       "Configuration error: ListOptions holds a CR, LF or NUL, which would end its command early (--list-options "
       "on the command line)\n"},
      {"PasswordFile", {}, {}, "pw\rDELE /victim.txt\n",
       "Configuration error: Password holds a CR, LF or NUL, which would end its command early (from "
       "PasswordFile)\n"},
  };
  for (const Case& c : cases) {
    ScriptedServer s;
    // The script would carry a run through login and even answer DELE, so a setting that slipped
    // past the check would show up in received().
    dialogue::loginUnix(s)
        .on("PORT ", "200 ok\r\n")
        .onList(exactly("LIST /"), "150 go\r\n", DataStep{}, "226 ok\r\n")
        .on("DELE ", "250 deleted\r\n");
    s.start();
    TorvaneRun run = TorvaneRun::against(s);
    std::vector<std::string> args = c.options;
    // Only the PasswordFile row writes a file. It is closed before the run starts, so its bytes
    // are flushed by the time the program reads them.
    if (!c.passwordFile.empty()) {
      const std::string path = run.root() + "/secret";
      FILE* file = std::fopen(path.c_str(), "wb");
      ASSERT_NE(file, nullptr);
      std::fputs(c.passwordFile.c_str(), file);
      std::fclose(file);
      ::chmod(path.c_str(), 0600);
      run.set("PasswordFile", path);
    }
    // The INI path goes last, after the options, as the usage line has it.
    args.push_back(run.iniPath());
    run.arguments(args);
    // env puts the variable into the environment and then starts the program. No shell is
    // involved, so the CR and LF arrive unchanged.
    if (!c.launcher.empty()) run.launcher(c.launcher);
    const auto r = run.run();
    ASSERT_TRUE(r.exited) << c.name << r;
    EXPECT_EQ(r.exitCode, 2) << c.name << r;
    EXPECT_EQ(r.err, c.message) << c.name;
    // Empty means that not even USER was sent: the setting is rejected before the login begins.
    EXPECT_EQ(s.received(), "") << c.name;
    EXPECT_FALSE(r.reportExists) << c.name;
  }
}

}  // namespace
