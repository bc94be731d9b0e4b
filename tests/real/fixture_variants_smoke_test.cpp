// The real-server fixtures in their other shapes (FTPS explicit and implicit,
// passive only, IPv6), each proved with a general client before torvane
// relies on them: it logs in with the fixture's password, lists the root in
// the data mode asked for, and checks the certificate against the test
// authority and the address. A passive-only server must refuse the active
// listing. In the clear the client is curl; with TLS it is lftp, since curl
// starts a data connection's TLS before its LIST, which pyftpdlib answers
// with a reset (and lftp's EPRT names "::", which only vsftpd overlooks).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/real_servers.h"
#include "tests/support/test_certificates.h"

namespace fixture {
namespace {


enum class Data { Passive, Active };

struct Variant {
  RealKind kind;
  Ftps ftps = Ftps::Off;
  bool passiveOnly = false;
  bool ipv6 = false;
};

std::string variantName(const Variant& v) {
  std::string name = realKindName(v.kind);
  std::erase(name, '-');
  name += std::string("_") + ftpsName(v.ftps);
  if (v.passiveOnly) name += "_passiveonly";
  if (v.ipv6) name += "_ipv6";
  return name;
}

std::ostream& operator<<(std::ostream& out, const Variant& v) { return out << variantName(v); }

const TestCertificates& certificates() { return TestCertificates::shared(); }

struct ClientResult {
  int status = -1;
  std::string output;  // stdout and stderr
};

struct PipeClose {
  void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

// lftp prints listing lines with LF alone.
bool lists(const std::string& output, const std::string& name) {
  return output.find(" " + name + "\n") != std::string::npos || output.find(" " + name + "\r\n") != std::string::npos;
}

ClientResult run(const std::string& command) {
  ClientResult result;
  std::unique_ptr<std::FILE, PipeClose> pipe(::popen((command + " 2>&1").c_str(), "r"));
  if (!pipe) return result;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe.release());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Lists the root; the listing on success, the client's message otherwise.
ClientResult clientList(const RealServer& server, Ftps ftps, Data data, const std::string& user,
                        const std::string& password) {
  if (ftps == Ftps::Off) {
    return run("curl -sS --max-time 20 -g --user " + shellQuoted(user + ":" + password) +
               (data == Data::Active ? std::string(" --ftp-port ") + server.address() : " --ftp-pasv") +
               " ftp://" + server.hostPort() + "/");
  }
  std::string script = "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; set dns:order inet inet6;";
  script += data == Data::Passive ? " set ftp:passive-mode true;" : " set ftp:passive-mode false;";
  script += " set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:verify-certificate true;"
            " set ssl:check-hostname true; set ssl:ca-file " + certificates().certificate(Cert::Authority) + ";";
  script += " open -u " + user + "," + password + " " + (ftps == Ftps::Implicit ? "ftps://" : "ftp://") +
            server.hostPort() + "; ls /";
  return run("timeout 60 lftp -c " + shellQuoted(script));
}

class FixtureVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(FixtureVariant, ListsTheRootInEachModeItAllows) {
  const Variant& v = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(v.kind);
  FixtureTree tree;
  tree.dir("pub/docs").file("pub/README", 12345).file("with blank", 3);
  RealServer server(v.kind, tree.root());
  if (v.ftps != Ftps::Off)
    server.ftps(v.ftps, certificates().certificate(Cert::Leaf), certificates().key(Cert::Leaf));
  if (v.passiveOnly) server.passiveOnly();
  if (v.ipv6) server.ipv6();
  ASSERT_EQ(server.start(), "");

  struct Login {
    std::string user, password;
  } logins[] = {{RealTestUser, realTestPassword()}, {"anonymous", "torvane@localhost"}};
  for (const Login& login : logins) {
    for (Data data : {Data::Passive, Data::Active}) {
      SCOPED_TRACE(login.user + (data == Data::Passive ? " passive" : " active"));
      const ClientResult result = clientList(server, v.ftps, data, login.user, login.password);
      if (data == Data::Active && v.passiveOnly) {
        EXPECT_NE(result.status, 0) << result.output;
        EXPECT_FALSE(lists(result.output, "pub")) << result.output;
        continue;
      }
      EXPECT_EQ(result.status, 0) << result.output << server.log();
      EXPECT_TRUE(lists(result.output, "pub")) << result.output;
      EXPECT_TRUE(lists(result.output, "with blank")) << result.output;
    }
  }
}

class ExplicitFtpsFixture : public ::testing::TestWithParam<Variant> {};

// Without TLS a server that requires it lets no password through.
TEST_P(ExplicitFtpsFixture, PlainLoginIsRefused) {
  const Variant& v = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(v.kind);
  FixtureTree tree;
  tree.dir("pub");
  RealServer server(v.kind, tree.root());
  server.ftps(v.ftps, certificates().certificate(Cert::Leaf), certificates().key(Cert::Leaf));
  if (v.ipv6) server.ipv6();
  ASSERT_EQ(server.start(), "");
  const ClientResult result = clientList(server, Ftps::Off, Data::Passive, RealTestUser, realTestPassword());
  EXPECT_NE(result.status, 0) << result.output;
  EXPECT_FALSE(lists(result.output, "pub")) << result.output;
}

const Variant variants[] = {
    {RealKind::Pyftpdlib, Ftps::Explicit},
    {RealKind::Vsftpd, Ftps::Explicit},
    {RealKind::Proftpd, Ftps::Explicit},
    {RealKind::PureFtpd, Ftps::Explicit},
    {RealKind::Vsftpd, Ftps::Implicit},
    {RealKind::Proftpd, Ftps::Implicit},
    {RealKind::Pyftpdlib, Ftps::Off, true},
    {RealKind::Vsftpd, Ftps::Off, true},
    {RealKind::Proftpd, Ftps::Off, true},
    {RealKind::Vsftpd, Ftps::Explicit, true},
    {RealKind::Pyftpdlib, Ftps::Off, false, true},
    {RealKind::Vsftpd, Ftps::Off, false, true},
    {RealKind::Proftpd, Ftps::Off, false, true},
    {RealKind::PureFtpd, Ftps::Off, false, true},
    {RealKind::Vsftpd, Ftps::Explicit, false, true},
};

// Explicit FTPS alone greets in the clear, where a plain login can be tried.
std::vector<Variant> explicitVariants() {
  std::vector<Variant> out;
  for (const Variant& v : variants)
    if (v.ftps == Ftps::Explicit) out.push_back(v);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Variants, FixtureVariant, ::testing::ValuesIn(variants),
                         [](const ::testing::TestParamInfo<Variant>& param) { return variantName(param.param); });
INSTANTIATE_TEST_SUITE_P(Variants, ExplicitFtpsFixture, ::testing::ValuesIn(explicitVariants()),
                         [](const ::testing::TestParamInfo<Variant>& param) { return variantName(param.param); });

}  // namespace
}  // namespace fixture
