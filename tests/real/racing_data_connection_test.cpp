// A local process that connects to the active-mode data listener before the
// server does, against vsftpd with TLS (which demands that every data
// connection resume the control connection's session): the client refuses
// the racer once its handshake fails (or, for one that keeps still, once it
// has given no answer for a few seconds while another connection waits),
// keeps listening, and takes the server's own connection, whose handshake
// still resumes the session. The inventory is whole and holds nothing of
// the racer's.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/data_racer.h"
#include "tests/support/real_servers.h"
#include "tests/support/test_certificates.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

const std::string InjectedLine = "-rw-r--r--   1 ftp      ftp             5 Jan 15  2024 injected.txt\r\n";

struct RaceCase {
  const char* name;
  RacerAnswer answer;
  const char* refusal;  // why the trace says the racer was refused
  int races;            // 0: at every listing it can
};

class RacedTlsDataConnection : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RacedTlsDataConnection, TheServersOwnConnectionListsEveryDirectory) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  const TestCertificates& certificates = TestCertificates::shared();
  FixtureTree tree;
  tree.dir("pub/docs").file("pub/docs/guide.txt", 300).file("pub/README", 12).dir("other").file("other/x", 3);
  for (const char* name : {"a", "b", "c", "d", "e"}) tree.dir(std::string("other/") + name);
  RealServer server(RealKind::Vsftpd, tree.root());
  server.ftps(Ftps::Explicit, certificates.certificate(Cert::Leaf), certificates.key(Cert::Leaf));
  ASSERT_EQ(server.start(), "");
  auto run = TorvaneRun::againstPort(server.port());
  run.set("Host", server.address()).set("Mode", "active").timeout(30).trace(1 | 2 | 16);
  run.set("TLS", "explicit").set("TLSCAFile", certificates.certificate(Cert::Authority));
  DataRacer racer(run.iniPath(), GetParam().answer, InjectedLine, certificates.certificate(Cert::SelfSigned),
                  certificates.key(Cert::SelfSigned), GetParam().races);
  const RunResult r = run.run();
  ASSERT_TRUE(r.succeeded()) << r << server.log();
  // The racer was first at least once (nearly always, at each of the nine listings it races).
  EXPECT_GE(racer.taken(), 1) << r;
  EXPECT_NE(r.trace.find(std::string("Refused data connection: ") + GetParam().refusal), std::string::npos) << r;
  // Never at the cost of the session: the server's connection is taken in the same attempt.
  EXPECT_EQ(r.trace.find("Session 0 lost"), std::string::npos) << r;
  EXPECT_EQ(r.trace.find("522 "), std::string::npos) << r;
  for (const char* path : {" /pub\r\n", " /other\r\n", " /pub/docs\r\n", " /pub/README\r\n", " /pub/docs/guide.txt\r\n",
                           " /other/x\r\n", " /other/e\r\n"})
    EXPECT_NE(r.report.find(path), std::string::npos) << path << "\n" << r;
  EXPECT_EQ(r.report.find("injected"), std::string::npos) << r;
}

const RaceCase raceCases[] = {
    {"inTheClear", RacerAnswer::ClearLine, "TLS handshake: wrong version number", 0},
    {"withItsOwnCertificate", RacerAnswer::OwnCertificate, "certificate verify failed: self-signed certificate", 0},
    // Each race costs a few seconds: two of them.
    {"keepingStill", RacerAnswer::Silent, "no answer to its TLS handshake, and another connection waits", 2},
};

INSTANTIATE_TEST_SUITE_P(Racers, RacedTlsDataConnection, ::testing::ValuesIn(raceCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fixture
