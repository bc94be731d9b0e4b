// Passive and auto mode against a scripted server: the report is the one
// active mode gives, the data connection goes only to the control
// connection's peer, auto mode goes passive when the server cannot connect
// back, and each failure of the passive path is told.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scripted/dialogue_support.h"
#include "tests/support/unique_fd.h"

namespace {

using fixture::ActiveMode;
using fixture::count;
using fixture::RunResult;
using fixture::ScriptedServer;
using fixture::TorvaneRun;
using fixture::unixLine;
using fixture::VirtualTree;

using dialogue::End;
using dialogue::Header;

VirtualTree smallTree() {
  VirtualTree tree;
  tree.listings["/"] = unixLine('d', 512, "a") + unixLine('-', 12345, "f");
  tree.listings["/a"] = unixLine('-', 7, "x y") + unixLine('d', 512, "b");
  tree.listings["/a/b"] = "";
  return tree;
}

const std::string SmallTreeReport = Header +
                                    "01/15/2024   :          <DIR> /a\r\n"
                                    "01/15/2024   :          12345 /f\r\n"
                                    "01/15/2024   :              7 /a/x y\r\n"
                                    "01/15/2024   :          <DIR> /a/b\r\n" +
                                    End;

struct ModeCase {
  const char* name;
  const char* mode;
  ActiveMode active;
  bool epsv;
  const char* pasvAddress;
  // What went over the control connection: each must be there, or not.
  int ports;  // PORT commands: exactly this many, or for active mode at least 3
  bool passiveUsed;
  bool pasvUsed;
  bool aborted;
  bool noted;  // the switch to passive was told on stderr
};

const ModeCase ModeCases[] = {
    {"activeConnects", "active", ActiveMode::Connect, true, "", 3, false, false, false, false},
    {"passiveEpsv", "passive", ActiveMode::Refuse, true, "", 0, true, false, false, false},
    {"passivePasvWhereEpsvIsUnknown", "passive", ActiveMode::Refuse, false, "", 0, true, true, false, false},
    {"passiveForeignPasvAddress", "passive", ActiveMode::Refuse, false, "10.1.2.3", 0, true, true, false, false},
    {"autoStaysActive", "auto", ActiveMode::Connect, true, "", 3, false, false, false, false},
    {"autoPortRefused", "auto", ActiveMode::Refuse, true, "", 1, true, false, false, true},
    {"autoNeverConnectsBack", "auto", ActiveMode::NeverConnect, true, "", 1, true, false, true, true},
};

class DataModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(DataModes, GiveTheReportActiveModeGives) {
  const ModeCase& c = GetParam();
  VirtualTree tree = smallTree();
  tree.active = c.active;
  tree.epsv = c.epsv;
  tree.pasvAddress = c.pasvAddress;
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  auto run = TorvaneRun::against(s);
  // Longer than the 10 seconds auto mode waits for a connect-back.
  run.set("Mode", c.mode).timeout(30).trace(1 | 32);
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r;
  EXPECT_TRUE(s.failures().empty()) << s.failures().front();
  EXPECT_EQ(r.report, SmallTreeReport);
  const std::string sent = s.received();
  if (c.ports == 3) {
    EXPECT_GE(count(sent, "PORT "), c.ports) << sent;
  } else {
    EXPECT_EQ(count(sent, "PORT "), c.ports) << sent;
  }
  EXPECT_EQ(sent.find("EPSV") != std::string::npos, c.passiveUsed) << sent;
  EXPECT_EQ(sent.find("PASV") != std::string::npos, c.pasvUsed) << sent;
  EXPECT_EQ(sent.find("ABOR") != std::string::npos, c.aborted) << sent;
  // EPSV is refused once; PASV is asked for straight away from then on.
  if (c.pasvUsed) {
    EXPECT_EQ(count(sent, "EPSV"), 1) << sent;
  }
  if (c.passiveUsed) {
    EXPECT_EQ(s.passiveAccepted(), 3);
  }
  const std::string note = "Note: the server cannot connect back";
  EXPECT_EQ(count(r.err, note), c.noted ? 1 : 0) << r;
  if (c.noted) {
    EXPECT_NE(r.trace.find("passive mode for the rest of the run"), std::string::npos) << r;
  }
  if (std::string(c.pasvAddress) == "10.1.2.3") {
    EXPECT_NE(r.trace.find("PASV named 10.1.2.3; connecting to the server's address 127.0.0.1 instead"),
              std::string::npos)
        << r;
  }
}

INSTANTIATE_TEST_SUITE_P(All, DataModes, ::testing::ValuesIn(ModeCases),
                         [](const ::testing::TestParamInfo<ModeCase>& param) { return param.param.name; });

TEST(PassiveFailure, EpsvAndPasvBothRefusedEndTheRun) {
  VirtualTree tree = smallTree();
  tree.epsv = false;
  tree.pasv = false;
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  const RunResult r = TorvaneRun::against(s).set("Mode", "passive").run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: The server refuses passive mode (EPSV: 500, PASV: 500)\n"), std::string::npos) << r;
  EXPECT_EQ(r.report, Header);
  EXPECT_EQ(s.listCount(), 0);
}

TEST(PassiveFailure, EpsvRefusedOverIpv6EndsTheRunWithoutPasv) {
  VirtualTree tree = smallTree();
  tree.epsv = false;
  ScriptedServer s;
  s.ipv6();
  dialogue::loginUnix(s).serve(tree);
  s.start();
  const RunResult r = TorvaneRun::against(s).set("Host", "::1").set("Mode", "passive").run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: The server refuses passive mode (EPSV: 500)\n"), std::string::npos) << r;
  EXPECT_EQ(s.received().find("PASV"), std::string::npos);
}

// A port on which nothing listens: the connect is refused at once. Its
// socket stays bound, never listening, for the whole test: a port let go
// could be taken by another program's listener before the connect.
struct ClosedPort {
  fixture::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
  ClosedPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
};

TEST(PassiveFailure, ADataConnectionThatNeverComesIsRetriedThenGivenUp) {
  const ClosedPort closed;
  const std::string epsv = "229 Entering Extended Passive Mode (|||" + std::to_string(closed.port) + "|)\r\n";
  ScriptedServer s;
  dialogue::loginUnix(s).on(fixture::exactly("EPSV"), epsv).on(fixture::exactly("EPSV"), epsv);
  s.start();
  const RunResult r = TorvaneRun::against(s).set("Mode", "passive").retry(2).trace(32).run();
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_NE(r.err.find("Incomplete: 1 directory given up"), std::string::npos) << r;
  EXPECT_EQ(count(r.trace, "No passive data connection for /: Connection refused"), 2) << r;
  // No LIST without a data connection, and no data connection after the last directory.
  EXPECT_EQ(s.received().find("LIST"), std::string::npos);
  EXPECT_EQ(r.report, Header + End);
}

// A listener whose queue is full: the kernel drops further connection
// requests, so a connect to it neither succeeds nor fails.
struct FullListener {
  int fd = -1;
  int filler = -1;
  int port = 0;
  FullListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~FullListener() {
    ::close(filler);
    ::close(fd);
  }
};

TEST(PassiveFailure, AConnectThatNeverCompletesIsGivenUpAfterTenSeconds) {
  FullListener full;
  const std::string epsv = "229 Entering Extended Passive Mode (|||" + std::to_string(full.port) + "|)\r\n";
  ScriptedServer s;
  dialogue::loginUnix(s).on(fixture::exactly("EPSV"), epsv);
  s.start();
  const RunResult r = TorvaneRun::against(s).set("Mode", "passive").retry(1).timeout(30).trace(32).run();
  EXPECT_TRUE(s.complete()) << r;
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_NE(r.err.find("Incomplete: 1 directory given up"), std::string::npos) << r;
  EXPECT_NE(r.trace.find("No passive data connection within 10 seconds"), std::string::npos) << r;
  EXPECT_EQ(s.received().find("LIST"), std::string::npos);
}

TEST(PassiveFailure, A425InPassiveModeCountsAsAnAttempt) {
  VirtualTree tree = smallTree();
  tree.refuseEvery = 1;
  ScriptedServer s;
  dialogue::loginUnix(s).serve(tree);
  s.start();
  const RunResult r = TorvaneRun::against(s).set("Mode", "passive").retry(2).run();
  EXPECT_EQ(r.exitCode, 5) << r;
  EXPECT_EQ(s.listCount(), 2);
  EXPECT_EQ(r.report, Header + End);
}

TEST(ModeSetting, AnUnknownWordIsAConfigurationError) {
  TorvaneRun run;
  const RunResult r = run.set("Mode", "sideways").run();
  EXPECT_EQ(r.exitCode, 2) << r;
  EXPECT_NE(r.err.find("Configuration error: Mode must be active, passive or auto (Mode=sideways in"),
            std::string::npos)
      << r;
}

}  // namespace

namespace {

// An IPv6 literal, bare or in brackets, is the host; active mode sends EPRT
// with the control connection's own address, passive mode EPSV, and the
// report header shows the address as text.
TEST(Ipv6, LiteralHostsInBothModes) {
  struct Case {
    const char* host;
    const char* mode;
    const char* command;  // the data command sent
  };
  const Case cases[] = {
      {"::1", "active", "EPRT |2|::1|"},
      {"[::1]", "active", "EPRT |2|::1|"},
      {"::1", "passive", "EPSV"},
      {"[::1]", "auto", "EPRT |2|::1|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.mode);
    ScriptedServer s;
    s.ipv6();
    VirtualTree tree = smallTree();
    dialogue::loginUnix(s).serve(tree);
    s.start();
    auto run = TorvaneRun::against(s);
    const RunResult r = run.set("Host", c.host).set("Mode", c.mode).run();
    ASSERT_TRUE(r.succeeded()) << r;
    // With or without brackets, one server and one report.
    EXPECT_TRUE(std::filesystem::exists(run.dir() + "/RIVAZ/::1")) << r;
    EXPECT_FALSE(std::filesystem::exists(run.dir() + "/RIVAZ/[::1]")) << r;
    EXPECT_TRUE(s.failures().empty()) << s.failures().front();
    EXPECT_NE(s.received().find(c.command), std::string::npos) << s.received();
    EXPECT_EQ(s.received().find("PORT "), std::string::npos) << s.received();
    EXPECT_EQ(s.received().find("PASV"), std::string::npos) << s.received();
    // The name ::1 has on this machine, if any, and the address.
    const std::string header = r.report.substr(0, r.report.find("\r\n"));
    EXPECT_EQ(header.rfind("Directory at: ", 0), 0u) << header;
    EXPECT_NE(header.find(" (::1) like user: anonymous System: Unix"), std::string::npos) << header;
    EXPECT_EQ(r.report.substr(r.report.find("\r\n\r\n")), SmallTreeReport.substr(SmallTreeReport.find("\r\n\r\n")));
  }
}

TEST(Ipv6, ANameWithoutAnyAddressIsTold) {
  TorvaneRun run;
  const RunResult r = run.set("Host", "no-such-host.invalid").run();
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_NE(r.err.find("Error: Cant see internet address for no-such-host.invalid. Err: "), std::string::npos) << r;
}

}  // namespace
