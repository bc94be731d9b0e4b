// Every way of reaching a real server gives the same report: active,
// passive and auto mode, over IPv4 and ::1, in the clear and with explicit
// FTPS (and implicit FTPS on vsftpd). Each server kind serves one tree; the
// report of a plain active crawl over IPv4 is the one every other way must
// give byte for byte (over ::1 the header names that address instead).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"
#include "tests/support/test_certificates.h"
#include "tests/support/torvane_run.h"

namespace fixture {
namespace {

const TestCertificates& certificates() { return TestCertificates::shared(); }

// The shape of a server: which of the fixture's configurations.
struct Shape {
  Ftps ftps = Ftps::Off;
  bool ipv6 = false;
  bool passiveOnly = false;
  bool operator<(const Shape& o) const {
    return std::tie(ftps, ipv6, passiveOnly) < std::tie(o.ftps, o.ipv6, o.passiveOnly);
  }
};

struct Way {
  const char* name;
  Shape shape;
  const char* mode;
  bool vsftpdOnly = false;
  int connections = 1;
};

// The first is the reference.
const Way Ways[] = {
    {"plain_active", {}, "active"},
    {"plain_passive", {}, "passive"},
    {"plain_auto", {}, "auto"},
    {"plain_auto_port_refused", {Ftps::Off, false, true}, "auto"},
    {"ipv6_active", {Ftps::Off, true}, "active"},
    {"ipv6_passive", {Ftps::Off, true}, "passive"},
    {"ipv6_auto", {Ftps::Off, true}, "auto"},
    {"explicit_active", {Ftps::Explicit}, "active"},
    {"explicit_passive", {Ftps::Explicit}, "passive"},
    {"explicit_auto", {Ftps::Explicit}, "auto"},
    {"explicit_ipv6_passive", {Ftps::Explicit, true}, "passive"},
    {"implicit_active", {Ftps::Implicit}, "active", true},
    {"implicit_passive", {Ftps::Implicit}, "passive", true},
    // Each session makes its own data connections and its own TLS login.
    {"plain_passive_two_sessions", {}, "passive", false, 2},
    {"explicit_passive_two_sessions", {Ftps::Explicit}, "passive", false, 2},
};

void buildTree(FixtureTree& tree) {
  tree.dir("pub/docs/deep")
      .file("pub/docs/deep/leaf.txt", 7)
      .file("pub/README", 12345)
      .dir("empty")
      .dir("with blank")
      .file("with blank/a file.txt", 3)
      .file("big.iso", 5ULL << 30)
      .file("gr\xC3\xBC\xC3\x9F" "e.txt", 5);
}

int occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Everything after the header line and its empty line.
std::string entries(const std::string& report) {
  const std::size_t at = report.find("\r\n\r\n");
  return at == std::string::npos ? report : report.substr(at + 4);
}

class Reach : public ::testing::TestWithParam<RealKind> {};

TEST_P(Reach, EveryWayGivesTheReportOfActiveMode) {
  const RealKind kind = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(kind);
  FixtureTree tree;
  buildTree(tree);
  // One server per shape, shared by the ways that use it.
  std::map<Shape, std::unique_ptr<RealServer>> servers;
  std::string reference;
  for (const Way& way : Ways) {
    SCOPED_TRACE(way.name);
    if (way.vsftpdOnly && kind != RealKind::Vsftpd) continue;
    auto& server = servers[way.shape];
    if (!server) {
      server = std::make_unique<RealServer>(kind, tree.root());
      if (way.shape.ftps != Ftps::Off) {
        server->ftps(way.shape.ftps, certificates().certificate(Cert::Leaf), certificates().key(Cert::Leaf));
      }
      if (way.shape.ipv6) server->ipv6();
      if (way.shape.passiveOnly) server->passiveOnly();
      if (!server->unsupported().empty()) continue;
      ASSERT_EQ(server->start(), "");
    }
    if (!server->unsupported().empty()) continue;
    auto run = TorvaneRun::againstPort(server->port());
    // vsftpd checks passwords against the system's accounts, which tests
    // running at the same time may change; its anonymous login has TLS too.
    if (kind != RealKind::Vsftpd) run.user(RealTestUser, realTestPassword());
    run.set("Host", server->address()).set("Mode", way.mode).timeout(30).trace(getenv("REACH_TRACE") ? 63 : 3);
    if (way.shape.ftps != Ftps::Off) {
      run.set("TLS", way.shape.ftps == Ftps::Explicit ? "explicit" : "implicit")
          .set("TLSCAFile", certificates().certificate(Cert::Authority));
    }
    run.set("Connections", way.connections);
    const RunResult r = run.run();
    ASSERT_TRUE(r.succeeded()) << r << server->log();
    ASSERT_NE(r.report.find("*** END WRITE DIRECTORY WITH NO ERROR ***"), std::string::npos) << r;
    if (reference.empty()) {
      reference = r.report;
      EXPECT_NE(reference.find(" /pub/docs/deep/leaf.txt\r\n"), std::string::npos) << r;
      continue;
    }
    if (way.shape.ipv6) {
      EXPECT_NE(r.report.find(" (::1) like user: "), std::string::npos) << r;
      EXPECT_EQ(entries(r.report), entries(reference)) << r;
    } else {
      EXPECT_EQ(r.report, reference) << r;
    }
    // Every data mode lists as the server's features call for: MLSD where
    // FEAT offers it (not vsftpd), LIST with the Unix options otherwise.
    EXPECT_NE(r.trace.find(kind == RealKind::Vsftpd ? "LIST -a /\r" : "MLSD /\r"), std::string::npos) << r;
    const bool passiveExpected = std::string(way.mode) == "passive" || way.shape.passiveOnly;
    EXPECT_EQ(r.trace.find("\n    EPSV") != std::string::npos, passiveExpected) << r;
    if (way.shape.ftps != Ftps::Off) {
      EXPECT_NE(r.trace.find("Control connection secured"), std::string::npos) << r;
      // No login in the clear: the handshake comes before USER.
      EXPECT_LT(r.trace.find("Control connection secured"), r.trace.find("USER")) << r;
      // Every session that logged in did so over TLS.
      EXPECT_GE(occurrences(r.trace, "Control connection secured"), occurrences(r.trace, "\n    USER ")) << r;
    }
    // A session still logging in when the crawl is whole is not waited for.
    EXPECT_GE(occurrences(r.trace, "\n    USER "), 1) << r;
    EXPECT_LE(occurrences(r.trace, "\n    USER "), way.connections) << r;
    if (way.shape.ipv6 && std::string(way.mode) == "active") {
      EXPECT_NE(r.trace.find("EPRT |2|::1|"), std::string::npos) << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Reach, ::testing::ValuesIn(allRealKinds()),
                         [](const ::testing::TestParamInfo<RealKind>& param) {
                           std::string name = realKindName(param.param);
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace fixture

namespace fixture {
namespace {

// The certificate check against vsftpd with explicit FTPS: a certificate
// that fails it stops the run before USER; a pin takes exactly its own.
struct CertificateCase {
  const char* name;
  Cert served;
  const char* key;  // TLSCAFile, TLSFingerprint or TLSVerify
  Cert named;       // the file or fingerprint given
  bool accepted;
  const char* why;  // the failure's reason, for a refused one
};

const CertificateCase CertificateCases[] = {
    {"authoritySignedLeaf", Cert::Leaf, "TLSCAFile", Cert::Authority, true, ""},
    {"selfSignedAgainstTheAuthority", Cert::SelfSigned, "TLSCAFile", Cert::Authority, false,
     "certificate verify failed"},
    {"otherHostAgainstTheAuthority", Cert::WrongHost, "TLSCAFile", Cert::Authority, false,
     "certificate verify failed"},
    {"selfSignedAgainstTheSystemStore", Cert::SelfSigned, "", Cert::Authority, false, "certificate verify failed"},
    {"pinnedSelfSigned", Cert::SelfSigned, "TLSFingerprint", Cert::SelfSigned, true, ""},
    // The line openssl x509 -noout -fingerprint -sha256 prints, whole.
    {"pinnedAsOpensslPrintsIt", Cert::SelfSigned, "TLSFingerprint as printed", Cert::SelfSigned, true, ""},
    {"pinOfAnotherCertificate", Cert::SelfSigned, "TLSFingerprint", Cert::Leaf, false, ""},
    {"verifyOff", Cert::WrongHost, "TLSVerify", Cert::Authority, true, ""},
};

class CertificateCheck : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateCheck, StopsBeforeUserUnlessTheCertificatePasses) {
  const CertificateCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(RealKind::Vsftpd);
  FixtureTree tree;
  tree.file("only.txt", 1);
  RealServer server(RealKind::Vsftpd, tree.root());
  server.ftps(Ftps::Explicit, certificates().certificate(c.served), certificates().key(c.served));
  ASSERT_EQ(server.start(), "");
  auto run = TorvaneRun::againstPort(server.port());
  run.set("TLS", "explicit").set("Mode", "passive").trace(3);
  const std::string key = c.key;
  if (key == "TLSCAFile") run.set(key, certificates().certificate(c.named));
  if (key == "TLSFingerprint") run.set(key, certificates().fingerprint(c.named));
  if (key == "TLSFingerprint as printed") {
    run.set("TLSFingerprint", "sha256 Fingerprint=" + certificates().fingerprint(c.named));
  }
  if (key == "TLSVerify") run.set(key, "0");
  const RunResult r = run.run();
  if (c.accepted) {
    EXPECT_TRUE(r.succeeded()) << r << server.log();
    EXPECT_NE(r.report.find(" /only.txt\r\n"), std::string::npos) << r;
    return;
  }
  EXPECT_EQ(r.exitCode, 1) << r;
  EXPECT_EQ(r.err.rfind("Error: TLS handshake with 127.0.0.1 failed: ", 0), 0u) << r;
  EXPECT_NE(r.err.find(c.why), std::string::npos) << r;
  // Which certificate it was, and how to accept exactly it.
  const std::string served = certificates().fingerprint(c.served);
  EXPECT_NE(r.err.find("SHA-256 " + served + ")"), std::string::npos) << r;
  EXPECT_NE(r.err.find("; TLSFingerprint=" + served + " pins it\n"), std::string::npos) << r;
  EXPECT_EQ(r.trace.find("USER"), std::string::npos) << r;
  EXPECT_EQ(r.trace.find("PASS"), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, CertificateCheck, ::testing::ValuesIn(CertificateCases),
                         [](const ::testing::TestParamInfo<CertificateCase>& param) { return param.param.name; });

}  // namespace
}  // namespace fixture

namespace fixture {
namespace {

// A server that offers TLS, with TLS off and four connections: every
// session finds it out, the run tells it once, in the way TLS is given.
TEST(TlsHintOnce, FourSessionsGiveOneNote) {
  TORVANE_REQUIRE_REAL_SERVER(RealKind::PureFtpd);
  FixtureTree tree;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h"}) tree.dir(name).file(std::string(name) + "/x", 1);
  RealServer server(RealKind::PureFtpd, tree.root());
  server.ftps(Ftps::Explicit, certificates().certificate(Cert::Leaf), certificates().key(Cert::Leaf)).tlsOptional();
  ASSERT_EQ(server.unsupported(), "");
  ASSERT_EQ(server.start(), "");
  struct Case {
    bool asOption;
    std::string note;
  };
  const Case cases[] = {
      {false, "Note: the server asks for TLS; TLS=explicit would protect the password\n"},
      {true, "Note: the server asks for TLS; --tls explicit would protect the password\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto run = TorvaneRun::againstPort(server.port());
    run.user(RealTestUser, realTestPassword()).set("Connections", 4);
    if (c.asOption) run.arguments({"--tls", "off", run.iniPath()});
    const RunResult r = run.run();
    EXPECT_TRUE(r.succeeded()) << r << server.log();
    EXPECT_EQ(occurrences(r.err, "the server asks for TLS"), 1) << r;
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r;
  }
}

}  // namespace
}  // namespace fixture
