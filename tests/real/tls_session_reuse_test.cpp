// The TLS endpoints against real FTPS servers that insist on session reuse
// (vsftpd's require_ssl_reuse=YES, proftpd's mod_tls by default): a data
// connection that offers the control connection's session lists the
// folder; one that offers none is refused by the server. Under TLS 1.3 the
// session only comes after the handshake, with the first replies read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/tls.h"
#include "tests/support/real_servers.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_steps.h"
#include "tests/support/unique_fd.h"

namespace fixture {
namespace {

using plat::TlsContext;
using plat::TlsEndpoint;
using plat::TlsResult;
using plat::TlsSession;

const TestCertificates& certificates() { return TestCertificates::shared(); }

// Waits on one descriptor for up to TlsStepWaitMs. A timeout and a failed poll both give false; a
// hang-up or error counts as ready, so the recv that follows is what reports it.
bool waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, TlsStepWaitMs) == 1;
}

// One connection, in the clear until tls() is called; reads whole replies.
class Connection {
 public:
  explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}

  // Returns an empty text once the handshake is done, otherwise the endpoint's error. From here on
  // send and receive go through tls_, even after a failed handshake. Replies sent in the clear
  // must be read before this call, because buffer_ is carried over as it is.
  std::string tls(const TlsContext& context, const TlsSession& resume = {}) {
    tls_ = std::make_unique<TlsEndpoint>(context, fd_.get(), "127.0.0.1", resume);
    return driveTls(fd_.get(), [&] { return tls_->handshake(); }) == TlsResult::Done ? "" : tls_->error();
  }
  // Valid only after tls(); before that there is no endpoint to refer to.
  TlsEndpoint& endpoint() { return *tls_; }

  bool send(const std::string& line) {
    const std::string bytes = line + "\r\n";
    // A short send counts as failure, and MSG_NOSIGNAL turns a peer that has gone into false
    // instead of a SIGPIPE that would end the test program.
    if (!tls_) return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    // Declared outside the lambda so that the count survives if the write step has to be called
    // more than once.
    std::size_t put = 0;
    return driveTls(fd_.get(), [&] { return tls_->write(bytes.data(), bytes.size(), put); }) == TlsResult::Done &&
           put == bytes.size();
  }
  // Some bytes, or false at the end.
  bool receive(std::string& into) {
    char chunk[4096];
    if (tls_) {
      std::size_t got = 0;
      if (driveTls(fd_.get(), [&] { return tls_->read(chunk, sizeof chunk, got); }) != TlsResult::Done) return false;
      into.append(chunk, got);
      return true;
    }
    // A timeout gives false just like the end of the data, so callers cannot tell a silent server
    // from a closed connection.
    if (!waitFor(fd_.get(), POLLIN)) return false;
    const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Collects lines until one has the first line's code followed by a blank. For "230-Hello" then
  // "230 Done", the first line has '-' at index 3 and the second ends the reply. Bytes beyond that
  // line stay in buffer_ for the next call, so two replies arriving together are still returned
  // one at a time.
  std::string reply() {
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        const std::string line = buffer_.substr(0, end + 1);
        buffer_.erase(0, end + 1);
        text_ += line;
        if (line.size() >= 4 && line[3] == ' ' && line.compare(0, 3, text_, 0, 3) == 0) return std::exchange(text_, {});
        continue;
      }
      if (!receive(buffer_)) return std::exchange(text_, {}) + "<end>";
    }
  }
  std::string command(const std::string& line) { return send(line) ? reply() : "<send failed>"; }
  // Also stops at a timeout or error, so the caller has to check the content to know that the
  // listing came.
  std::string readToEnd() {
    std::string all;
    while (receive(all)) {
    }
    return all;
  }

 private:
  UniqueFd fd_;
  // Null while the connection is in the clear. Declared after fd_, so it is destroyed first, while
  // the descriptor is still open.
  std::unique_ptr<TlsEndpoint> tls_;
  std::string buffer_, text_;
};

// Takes the port from the last two numbers in the brackets: "(127,0,0,1,195,80)" gives 195 * 256 +
// 80 = 50000. The address is ignored, as the tests connect over loopback. 0 means that the reply
// held no such group.
int pasvPort(const std::string& reply) {
  unsigned h1, h2, h3, h4, p1, p2;
  const std::size_t open = reply.find('(');
  if (open == std::string::npos ||
      std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
    return 0;
  return static_cast<int>(p1 * 256 + p2);
}

struct ReuseCase {
  RealKind kind;
  Ftps ftps;
  bool capAtTls12;
};

std::string caseName(const ReuseCase& c) {
  return std::string(realKindName(c.kind)) + "_" + ftpsName(c.ftps) + (c.capAtTls12 ? "_tls12" : "_tls13");
}
// Lets GoogleTest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const ReuseCase& c) { return out << caseName(c); }

class TlsSessionReuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(TlsSessionReuse, DataConnectionsResumeTheControlSessionOrAreRefused) {
  const ReuseCase& c = GetParam();
  TORVANE_REQUIRE_REAL_SERVER(c.kind);
  FixtureTree tree;
  tree.dir("pub").file("README", 7);
  RealServer server(c.kind, tree.root());
  server.ftps(c.ftps, certificates().certificate(Cert::Leaf), certificates().key(Cert::Leaf));
  ASSERT_EQ(server.start(), "");
  std::string error;
  // The control connection and each data connection use this one context.
  const auto context = TlsContext::create(
      {plat::TlsVerify::CaFile, certificates().certificate(Cert::Authority), "", c.capAtTls12}, error);
  ASSERT_NE(context, nullptr) << error;

  Connection control(connectLoopback(server.port()));
  std::string log;
  if (c.ftps == Ftps::Explicit) {
    log += control.reply();
    log += control.command("AUTH TLS");
    // The first line feed in the log ends the greeting, so equal positions mean that a one-line
    // greeting is followed directly by the 234.
    ASSERT_EQ(log.find("\n234 "), log.find('\n')) << log;
  }
  ASSERT_EQ(control.tls(*context), "");
  EXPECT_EQ(control.endpoint().protocol(), c.capAtTls12 ? "TLSv1.2" : "TLSv1.3");
  // With implicit TLS the greeting itself is encrypted, so it can be read only after the
  // handshake.
  if (c.ftps == Ftps::Implicit) log += control.reply();
  log += control.command("USER " + std::string(RealTestUser));
  log += control.command("PASS " + realTestPassword());
  log += control.command("PBSZ 0");
  log += control.command("PROT P");
  ASSERT_NE(log.find("\n230"), std::string::npos) << log << server.log();
  const TlsSession session = control.endpoint().session();
  ASSERT_TRUE(session) << "no session after the login replies";

  // Twice with the control's session, then once without any.
  for (const bool offer : {true, true, false}) {
    SCOPED_TRACE(offer ? "session offered" : "no session offered");
    const std::string pasv = control.command("PASV");
    const int port = pasvPort(pasv);
    ASSERT_GT(port, 0) << pasv;
    // Held by pointer so that the data connection can be closed before the final reply is awaited
    // on the control connection.
    auto data = std::make_unique<Connection>(connectLoopback(port));
    // Only sent, with no wait for a reply: the server takes up the data connection's handshake
    // because of the LIST, so the handshake below has to run before the replies are collected.
    ASSERT_TRUE(control.send("LIST"));
    // Checked only when a session was offered. Under TLS 1.3 the client can finish its handshake
    // before the server's refusal reaches it, so an empty text proves nothing in the other case.
    const std::string handshake = data->tls(*context, offer ? session : TlsSession());
    if (offer) {
      ASSERT_EQ(handshake, "");
      EXPECT_TRUE(data->endpoint().resumed());
      const std::string listing = data->readToEnd();
      // Servers send their final reply once the client has closed too.
      data->endpoint().shutdown();
      data.reset();
      EXPECT_NE(listing.find(" pub\r\n"), std::string::npos) << listing;
      EXPECT_NE(listing.find(" README\r\n"), std::string::npos) << listing;
      std::string replies = control.reply();  // 150, then 226
      replies += control.reply();
      EXPECT_EQ(replies.substr(0, 1), "1") << replies;
      EXPECT_NE(replies.find("\n226 "), std::string::npos) << replies;
    } else {
      // The server refuses the data connection (vsftpd says why) and
      // answers the LIST with a failure, never with its listing.
      data->readToEnd();
      data.reset();
      // Skips preliminary replies to reach the deciding one: after 150 and then 522, `final` is
      // the 522 and `replies` holds both. A lost connection gives "<end>", which stops the loop
      // and fails the check for 4 or 5.
      std::string final = control.reply();
      std::string replies = final;
      while (final.substr(0, 1) == "1") replies += final = control.reply();
      EXPECT_TRUE(final.substr(0, 1) == "4" || final.substr(0, 1) == "5") << replies;
      if (c.kind == RealKind::Vsftpd) {
        EXPECT_NE(replies.find("522 SSL connection failed: session reuse required"), std::string::npos) << replies;
      }
    }
  }
}

const ReuseCase reuseCases[] = {
    {RealKind::Vsftpd, Ftps::Explicit, false},
    {RealKind::Vsftpd, Ftps::Explicit, true},
    {RealKind::Vsftpd, Ftps::Implicit, false},
    {RealKind::Proftpd, Ftps::Explicit, false},
    {RealKind::Proftpd, Ftps::Explicit, true},
};

INSTANTIATE_TEST_SUITE_P(Servers, TlsSessionReuse, ::testing::ValuesIn(reuseCases),
                         [](const ::testing::TestParamInfo<ReuseCase>& param) {
                           std::string name = caseName(param.param);
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so hyphens are removed.
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace fixture
