// TLS client endpoints against an OpenSSL server thread on loopback, with
// certificates made for the test: each way of checking the server accepts
// what it should and refuses the rest with its reason, sessions resume on a
// second connection, and decrypted bytes that wait above an empty socket are
// still announced as FdRead.
#include "platform/tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/socket_notify.h"
#include "platform_fixture.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_test_server.h"
#include "tests/support/tls_steps.h"
#include "tests/support/unique_fd.h"

namespace plat::testing {
namespace {

using fixture::Cert;
using fixture::TestCertificates;
using fixture::TlsServerOptions;
using fixture::TlsTestServer;
using fixture::UniqueFd;
using fixture::driveTls;

// All tests share one set, so a fingerprint taken in one place matches the certificate served in
// another.
const TestCertificates& certificates() { return TestCertificates::shared(); }

// Points the "system" store at a chosen file for the duration of a test.
class SystemStore {
 public:
  // OpenSSL takes its default certificate file and directory from these two variables. Both are
  // redirected, since a directory left alone could still supply the machine's real authorities.
  // The old values are saved before they are overwritten. The change is process-wide, so it must
  // be in place before a context that uses the system store is created.
  explicit SystemStore(const std::string& file) {
    save("SSL_CERT_FILE", file_);
    save("SSL_CERT_DIR", dir_);
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
    ::setenv("SSL_CERT_DIR", certificates().folder().c_str(), 1);  // holds no hashed names
  }
  ~SystemStore() {
    restore("SSL_CERT_FILE", file_);
    restore("SSL_CERT_DIR", dir_);
  }

 private:
  // A variable that is not set leaves the optional empty, which differs from one set to an empty
  // string. The value is copied because a later setenv may invalidate the pointer from getenv.
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* value = std::getenv(name)) into = value;
  }
  // Puts back the exact earlier state: a variable that did not exist is removed again rather than
  // left empty.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> file_, dir_;
};

// Reads until the end (or a failure); the bytes read.
std::string readToEnd(TlsEndpoint& endpoint, int fd, TlsResult& last) {
  // Collects the bytes of every successful read. The text alone does not say how the stream ended,
  // so callers look at last to tell Closed from Failed.
  std::string text;
  char buffer[1024];
  for (;;) {
    std::size_t got = 0;
    last = driveTls(fd, [&] { return endpoint.read(buffer, sizeof buffer, got); });
    if (last != TlsResult::Done) return text;
    text.append(buffer, got);
  }
}

// A refused setting is reported here with its error text, but EXPECT does not stop the test, so
// the null pointer still goes back to the caller.
std::unique_ptr<TlsContext> contextFor(TlsSettings settings) {
  std::string error;
  std::unique_ptr<TlsContext> context = TlsContext::create(settings, error);
  EXPECT_NE(context, nullptr) << error;
  return context;
}

// A server with the self-signed certificate that sends `send`, and an
// endpoint that checks nothing, connected to it.
struct Unchecked {
  // Only the TCP connection is made here; the TLS handshake is a separate call so that a test can
  // assert its result.
  explicit Unchecked(const std::string& send, bool closeNotify = true)
      : server(options(send, closeNotify)),
        context(contextFor({TlsVerify::Off})),
        fd(fixture::connectLoopback(server.port())),
        endpoint(*context, fd.get(), "localhost") {}
  // Static because the constructor needs it before any member exists. It is also the starting
  // point for the alert test, which narrows the options further.
  static TlsServerOptions options(const std::string& send, bool closeNotify) {
    TlsServerOptions o{certificates().certificate(Cert::SelfSigned), certificates().key(Cert::SelfSigned)};
    o.send = send;
    o.closeNotify = closeNotify;
    return o;
  }
  TlsResult handshake() { return driveTls(fd.get(), [&] { return endpoint.handshake(); }); }

  // The declaration order matters: the connection needs the server's port, and the endpoint needs
  // both the context and the descriptor. Destruction runs in reverse, so the endpoint goes before
  // the things it was built on.
  TlsTestServer server;
  std::unique_ptr<TlsContext> context;
  UniqueFd fd;
  TlsEndpoint endpoint;
};

// ------------------------------------------------------------ verification

struct VerifyCase {
  const char* name;
  TlsVerify verify;
  Cert served;
  const char* host;            // what the endpoint is told it reaches
  std::optional<Cert> store;   // System: the authority the "system" trusts
  std::optional<Cert> pinned;  // Fingerprint: whose fingerprint is pinned
  bool lowerCasePin = false;
  const char* refusal = nullptr;  // nullptr: accepted; otherwise error() is exactly this
  bool ipv6 = false;
  bool lastPinByteOther = false;  // the pin differs from `pinned` in its last byte only
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const VerifyCase& c) { return out << c.name; }

const VerifyCase verifyCases[] = {
    {"SystemStoreAndName", TlsVerify::System, Cert::Leaf, "localhost", Cert::Authority},
    // An IP literal is matched against the certificate's IP entries.
    {"SystemStoreAndAddress", TlsVerify::System, Cert::Leaf, "127.0.0.1", Cert::Authority},
    {"SystemStoreAndIpv6Address", TlsVerify::System, Cert::Leaf, "::1", Cert::Authority, {}, false, nullptr, true},
    {"SystemStoreOtherName", TlsVerify::System, Cert::WrongHost, "localhost", Cert::Authority, {}, false,
     "certificate verify failed: hostname mismatch"},
    {"SystemStoreOtherAddress", TlsVerify::System, Cert::Leaf, "127.0.0.2", Cert::Authority, {}, false,
     "certificate verify failed: IP address mismatch"},
    // The private authority is not a system one.
    {"SystemStoreUnknownAuthority", TlsVerify::System, Cert::Leaf, "localhost", Cert::SelfSigned, {}, false,
     "certificate verify failed: unable to get local issuer certificate"},
    {"SystemStoreSelfSigned", TlsVerify::System, Cert::SelfSigned, "localhost", Cert::Authority, {}, false,
     "certificate verify failed: self-signed certificate"},
    {"SystemStoreNoName", TlsVerify::System, Cert::Leaf, "", Cert::Authority, {}, false,
     "TLS handshake: no host name to check the certificate against"},
    {"CaFileAndName", TlsVerify::CaFile, Cert::Leaf, "localhost"},
    {"CaFileOtherName", TlsVerify::CaFile, Cert::WrongHost, "localhost", {}, {}, false,
     "certificate verify failed: hostname mismatch"},
    {"CaFileSelfSigned", TlsVerify::CaFile, Cert::SelfSigned, "localhost", {}, {}, false,
     "certificate verify failed: self-signed certificate"},
    // A pin ignores names and issuers: it is that certificate or nothing.
    {"PinnedSelfSigned", TlsVerify::Fingerprint, Cert::SelfSigned, "other.invalid", {}, Cert::SelfSigned},
    {"PinnedInLowerCase", TlsVerify::Fingerprint, Cert::SelfSigned, "localhost", {}, Cert::SelfSigned, true},
    {"PinnedSignedLeaf", TlsVerify::Fingerprint, Cert::WrongHost, "localhost", {}, Cert::WrongHost},
    {"PinnedOtherCertificate", TlsVerify::Fingerprint, Cert::Leaf, "localhost", {}, Cert::SelfSigned, false,
     "certificate verify failed: the certificate is not the pinned one (SHA-256 <Leaf>)"},
    {"PinnedSameAuthorityOtherLeaf", TlsVerify::Fingerprint, Cert::WrongHost, "localhost", {}, Cert::Leaf, false,
     "certificate verify failed: the certificate is not the pinned one (SHA-256 <WrongHost>)"},
    // Every byte of the pin counts, the last as much as the first.
    {"PinnedDiffersInTheLastByte", TlsVerify::Fingerprint, Cert::Leaf, "localhost", {}, Cert::Leaf, false,
     "certificate verify failed: the certificate is not the pinned one (SHA-256 <Leaf>)", false, true},
    {"OffTakesAnything", TlsVerify::Off, Cert::SelfSigned, "other.invalid"},
};

class TlsVerification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(TlsVerification, AcceptsOrRefusesWithTheReason) {
  const VerifyCase& c = GetParam();
  const TestCertificates& certs = certificates();
  TlsServerOptions options{certs.certificate(c.served), certs.key(c.served)};
  options.ipv6 = c.ipv6;
  options.send = "220 ready\r\n";
  TlsTestServer server(options);
  std::optional<SystemStore> store;
  if (c.store) store.emplace(certs.certificate(*c.store));

  TlsSettings settings;
  settings.verify = c.verify;
  settings.caFile = certs.certificate(Cert::Authority);
  if (c.pinned) {
    settings.fingerprint = certs.fingerprint(*c.pinned);
    if (c.lowerCasePin)
      for (char& ch : settings.fingerprint) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c.lastPinByteOther) settings.fingerprint.back() = settings.fingerprint.back() == '0' ? '1' : '0';
  }
  const auto context = contextFor(settings);
  ASSERT_NE(context, nullptr);
  UniqueFd fd = fixture::connectLoopback(server.port(), c.ipv6);
  TlsEndpoint endpoint(*context, fd.get(), c.host);
  const TlsResult result = driveTls(fd.get(), [&] { return endpoint.handshake(); });

  if (c.refusal == nullptr) {
    ASSERT_EQ(result, TlsResult::Done) << endpoint.error();
    TlsResult last;
    // The bytes pass only once the check passed; the server waits for our end.
    std::size_t got = 0;
    char buffer[64];
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.read(buffer, sizeof buffer, got); }), TlsResult::Done);
    EXPECT_EQ(std::string(buffer, got), "220 ready\r\n");
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.shutdown(); }), TlsResult::Done);
    readToEnd(endpoint, fd.get(), last);
    EXPECT_EQ(last, TlsResult::Closed);
    EXPECT_TRUE(endpoint.closedCleanly());
  } else {
    EXPECT_EQ(result, TlsResult::Failed);
    std::string expected = c.refusal;
    for (Cert which : {Cert::Leaf, Cert::WrongHost}) {
      const std::string mark = which == Cert::Leaf ? "<Leaf>" : "<WrongHost>";
      const std::size_t at = expected.find(mark);
      if (at != std::string::npos) expected.replace(at, mark.size(), certs.fingerprint(which));
    }
    EXPECT_EQ(endpoint.error(), expected);
    fd.reset();  // the server's handshake ends with our alert or our close
    ASSERT_TRUE(server.waitFor(1));
    EXPECT_FALSE(server.seen()[0].handshook);
  }
}

// The generator takes the case's name, so a failing test reads as the mode it covers rather than
// as an index.
INSTANTIATE_TEST_SUITE_P(Modes, TlsVerification, ::testing::ValuesIn(verifyCases),
                         [](const ::testing::TestParamInfo<VerifyCase>& param) { return param.param.name; });

// Unusable settings must be refused when the context is created, not at the first handshake.
// Creation then returns null and fills in the error, which quotes the rejected pin or path
// unchanged.
TEST(TlsContext, RefusesSettingsItCannotUse) {
  struct {
    TlsSettings settings;
    std::string error;
  } cases[] = {
      {{TlsVerify::Fingerprint, "", "AB:CD"}, "not a SHA-256 fingerprint (32 hex pairs such as AB:01:...): AB:CD"},
      {{TlsVerify::Fingerprint, "", std::string(95, 'A') + "G"},
       "not a SHA-256 fingerprint (32 hex pairs such as AB:01:...): " + std::string(95, 'A') + "G"},
      // One hex digit too many.
      {{TlsVerify::Fingerprint, "", certificates().fingerprint(Cert::Leaf) + "0"},
       "not a SHA-256 fingerprint (32 hex pairs such as AB:01:...): " + certificates().fingerprint(Cert::Leaf) +
           "0"},
      {{TlsVerify::CaFile, "/nonexistent/ca.pem"},
       "cannot load the certificate authority /nonexistent/ca.pem: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(TlsContext::create(c.settings, error), nullptr) << c.error;
    EXPECT_EQ(error, c.error);
  }
  // Colons are optional in a pin.
  std::string bare = certificates().fingerprint(Cert::Leaf);
  // Takes 32 pairs with 31 colons, 95 characters, down to 64 hex digits.
  std::erase(bare, ':');
  std::string error;
  EXPECT_NE(TlsContext::create({TlsVerify::Fingerprint, "", bare}, error), nullptr) << error;
}

// -------------------------------------------------------------- the wire

TEST(TlsEndpoint, SendsTheHostNameOnlyForANameNotAnAddress) {
  // One server and one context serve both connections in turn. What matters is the server's view:
  // the name it was sent, and an empty string where none was.
  const TestCertificates& certs = certificates();
  TlsServerOptions options{certs.certificate(Cert::SelfSigned), certs.key(Cert::SelfSigned)};
  TlsTestServer server(options);
  const auto context = contextFor({TlsVerify::Off});
  for (const char* host : {"localhost", "127.0.0.1"}) {
    UniqueFd fd = fixture::connectLoopback(server.port());
    TlsEndpoint endpoint(*context, fd.get(), host);
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.handshake(); }), TlsResult::Done) << endpoint.error();
    const std::string sent = "PBSZ 0\r\n";
    // Receives the number of bytes taken, checked separately because a successful result alone
    // does not show that the whole line went out.
    std::size_t put = 0;
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.write(sent.data(), sent.size(), put); }), TlsResult::Done);
    EXPECT_EQ(put, sent.size());
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.shutdown(); }), TlsResult::Done);
    TlsResult last;
    // Reading to the end before the next round keeps the connections one after the other, which
    // the indexes 0 and 1 below rely on.
    readToEnd(endpoint, fd.get(), last);
  }
  ASSERT_TRUE(server.waitFor(2));
  EXPECT_EQ(server.seen()[0].serverName, "localhost");
  EXPECT_EQ(server.seen()[0].received, "PBSZ 0\r\n");
  EXPECT_EQ(server.seen()[1].serverName, "");
}

TEST(TlsEndpoint, HandshakeWithAPeerThatSpeaksNoTls) {
  // A plain FTP greeting where a server hello should be, and a peer that
  // closes during the handshake.
  for (const bool greet : {true, false}) {
    // A bare TCP listener takes the place of the TLS test server. The zeroed address leaves port
    // 0, so the kernel picks a free one and getsockname reads it back.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &length);
    // Connecting before accept works in a single thread because the kernel completes the
    // connection and holds it in the listen queue.
    UniqueFd fd = fixture::connectLoopback(ntohs(a.sin_port));
    UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const std::string greeting = "220 plain FTP here, no TLS at all\r\n";
    if (greet) {
      // The greeting waits in the socket buffer until the handshake reads it. MSG_NOSIGNAL turns a
      // broken connection into an error return instead of a SIGPIPE that would end the test
      // program.
      ASSERT_EQ(::send(peer.get(), greeting.data(), greeting.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(greeting.size()));
    } else {
      peer.reset();
    }
    const auto context = contextFor({TlsVerify::Off});
    TlsEndpoint endpoint(*context, fd.get(), "localhost");
    EXPECT_EQ(driveTls(fd.get(), [&] { return endpoint.handshake(); }), TlsResult::Failed);
    // A TLS record starts with a type byte and two version bytes. In the greeting "220 plain"
    // these are '2' and then '2', '0', which is no TLS version.
    EXPECT_EQ(endpoint.error(), greet ? "TLS handshake: wrong version number"
                                      : "TLS handshake: the server closed the connection");
  }
}

// The server ends the handshake with an alert: its reason is the error.
TEST(TlsEndpoint, HandshakeRefusedByTheServerNamesTheAlert) {
  TlsServerOptions options = Unchecked::options("", true);
  options.onlyTls13 = true;
  TlsTestServer server(options);
  // With the fourth setting true, the client and a server held to TLS 1.3 find no common version,
  // as the alert below confirms.
  const auto context = contextFor({TlsVerify::Off, "", "", true});
  UniqueFd fd = fixture::connectLoopback(server.port());
  TlsEndpoint endpoint(*context, fd.get(), "localhost");
  EXPECT_EQ(driveTls(fd.get(), [&] { return endpoint.handshake(); }), TlsResult::Failed);
  EXPECT_EQ(endpoint.error(), "TLS handshake: tlsv1 alert protocol version");
  ASSERT_TRUE(server.waitFor(1));
  // The failure has to be seen on both sides: the server does not count the connection as
  // established either.
  EXPECT_FALSE(server.seen()[0].handshook);
}

TEST(TlsEndpoint, EndWithoutCloseNotificationIsClosedButNotCleanly) {
  const std::string line = "drwxr-xr-x 2 ftp ftp 4096 Jan 15  2024 pub\r\n";
  // With false, the server ends the connection without the TLS closing message.
  Unchecked peer(line, false);
  ASSERT_EQ(peer.handshake(), TlsResult::Done) << peer.endpoint.error();
  TlsResult last;
  EXPECT_EQ(readToEnd(peer.endpoint, peer.fd.get(), last), line);
  // The missing message is no failure: the data arrives whole and the result is Closed. Only
  // closedCleanly tells this end from a proper one, so a caller that cares about truncated data
  // must ask for it.
  EXPECT_EQ(last, TlsResult::Closed) << peer.endpoint.error();
  EXPECT_FALSE(peer.endpoint.closedCleanly());
}

// ------------------------------------------------------------ resumption

class TlsResumption : public ::testing::TestWithParam<bool> {};

// The control connection's session, offered on the next connection, is
// taken up. Under TLS 1.3 the session comes after the handshake, with the
// first bytes read, so it must be taken only after a read.
TEST_P(TlsResumption, SecondConnectionResumesTheFirstSession) {
  // True runs the whole test under TLS 1.2, false under TLS 1.3.
  const bool tls12 = GetParam();
  const TestCertificates& certs = certificates();
  TlsServerOptions options{certs.certificate(Cert::Leaf), certs.key(Cert::Leaf)};
  options.capAtTls12 = tls12;
  // Gives the client something to read on each connection; under TLS 1.3 the session arrives along
  // with it.
  options.send = "234 go ahead\r\n";
  TlsTestServer server(options);
  const auto context = contextFor({TlsVerify::CaFile, certs.certificate(Cert::Authority)});

  // Declared outside the block, since the session has to outlive the endpoint and connection it
  // came from.
  TlsSession control;
  {
    UniqueFd fd = fixture::connectLoopback(server.port());
    TlsEndpoint endpoint(*context, fd.get(), "localhost");
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.handshake(); }), TlsResult::Done) << endpoint.error();
    EXPECT_EQ(endpoint.protocol(), tls12 ? "TLSv1.2" : "TLSv1.3");
    // Under TLS 1.2 the session is complete once the handshake is, so it must be there already;
    // under TLS 1.3 it must not be. This pins down the point from which session() can be used.
    EXPECT_EQ(static_cast<bool>(endpoint.session()), tls12) << "a session before the first read";
    std::size_t got = 0;
    char buffer[64];
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.read(buffer, sizeof buffer, got); }), TlsResult::Done);
    EXPECT_FALSE(endpoint.resumed());
    // Taken after the read, which is late enough under both versions.
    control = endpoint.session();
    ASSERT_TRUE(control);
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.shutdown(); }), TlsResult::Done);
  }
  // Twice: a data connection per directory, all on the control's session.
  for (int data = 0; data < 2; ++data) {
    UniqueFd fd = fixture::connectLoopback(server.port());
    // The same session is offered both times and is not replaced by one from the newer connection,
    // so a single saved session must be good for more than one use.
    TlsEndpoint endpoint(*context, fd.get(), "localhost", control);
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.handshake(); }), TlsResult::Done) << endpoint.error();
    TlsResult last;
    std::size_t got = 0;
    char buffer[64];
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.read(buffer, sizeof buffer, got); }), TlsResult::Done);
    // This is the client's view; the server's own record is compared with it at the end.
    EXPECT_TRUE(endpoint.resumed());
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.shutdown(); }), TlsResult::Done);
    readToEnd(endpoint, fd.get(), last);
  }
  // Without a session offered, nothing is resumed.
  {
    UniqueFd fd = fixture::connectLoopback(server.port());
    // Same context as before, but no session argument: resumption must depend on the session
    // passed in, not on something the context remembers.
    TlsEndpoint endpoint(*context, fd.get(), "localhost");
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.handshake(); }), TlsResult::Done) << endpoint.error();
    EXPECT_FALSE(endpoint.resumed());
    ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.shutdown(); }), TlsResult::Done);
  }
  // Four connections in order: the control connection, two data connections and the one without a
  // session. The indexes below follow that order.
  ASSERT_TRUE(server.waitFor(4));
  const auto seen = server.seen();
  EXPECT_FALSE(seen[0].resumed);
  EXPECT_TRUE(seen[1].resumed);
  EXPECT_TRUE(seen[2].resumed);
  EXPECT_FALSE(seen[3].resumed);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsResumption, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // Names the runs after the protocol version instead of true and false.
                           return std::string(param.param ? "Tls12" : "Tls13");
                         });

// ------------------------------------------------- notifications above TLS

class TlsNotify : public RecordingWindow {};

// One record of 3000 bytes, read 100 bytes per FdRead: after the first read
// the socket is empty and everything else waits decrypted inside TLS, yet
// every read is announced; FdClose comes only once all of it was read.
TEST_F(TlsNotify, ReadIsAnnouncedWhileDecryptedBytesWait) {
  constexpr std::uint32_t SocketMessage = WmUser + 7;
  constexpr std::size_t Total = 3000, Piece = 100;
  std::string sent;
  for (std::size_t i = 0; i < Total; ++i) sent += static_cast<char>('a' + i % 26);
  Unchecked peer(sent, false);
  ASSERT_EQ(peer.handshake(), TlsResult::Done) << peer.endpoint.error();
  UniqueFd& fd = peer.fd;
  TlsEndpoint& endpoint = peer.endpoint;
  ASSERT_EQ(asyncSelect(fd.get(), window, SocketMessage, FdRead | FdClose), 0);

  std::string got;
  std::size_t waitingAfterFirst = 0;
  bool closeSeen = false;
  std::size_t readsWithNothing = 0;
  hook = [&](Hwnd, std::uint32_t m, WParam, LParam l) -> std::optional<LResult> {
    if (m != SocketMessage) return std::nullopt;
    if (selectEvent(l) == FdClose) {
      closeSeen = true;
      EXPECT_EQ(got.size(), Total) << "FdClose before every decrypted byte was read";
      return 0;
    }
    char buffer[Piece];
    std::size_t n = 0;
    const TlsResult result = endpoint.read(buffer, sizeof buffer, n);
    if (result == TlsResult::Done) {
      if (got.empty()) waitingAfterFirst = endpoint.pending();
      got.append(buffer, n);
    } else {
      ++readsWithNothing;
    }
    return 0;
  };
  ASSERT_TRUE(pumpUntil([&] { return closeSeen; })) << got.size() << " bytes, no FdClose";
  EXPECT_EQ(got, sent);
  EXPECT_GT(waitingAfterFirst, 0u);
  EXPECT_LE(readsWithNothing, 2u);  // the end itself, at most one spurious wake
  hook = nullptr;
  asyncSelect(fd.get(), NullWindow, 0, 0);
  closeSocket(fd.release());
}

#ifdef TCP_QUICKACK
// Quick acknowledgements belong to the socket below TLS: a read of the
// endpoint has them asked for again, by the time the loop waits, as a plain
// read does. TLS 1.2 and a pause
// before the server's reply, so that nothing arrives between the handshake
// and the reply (under TLS 1.3 the session tickets would).
TEST_F(TlsNotify, PromptAcksHoldBelowTls) {
  constexpr std::uint32_t SocketMessage = WmUser + 8;
  TlsServerOptions options = Unchecked::options("226 done\r\n", true);
  options.capAtTls12 = true;
  options.pauseBeforeSend = std::chrono::milliseconds(100);
  TlsTestServer server(options);
  const auto context = contextFor({TlsVerify::Off});
  UniqueFd fd = fixture::connectLoopback(server.port());
  TlsEndpoint endpoint(*context, fd.get(), "localhost");
  ASSERT_EQ(driveTls(fd.get(), [&] { return endpoint.handshake(); }), TlsResult::Done) << endpoint.error();
  const Socket s = fd.get();
  ASSERT_EQ(asyncSelect(s, window, SocketMessage, FdRead | FdClose), 0);
  setPromptAcks(s);
  const int off = 0;
  ASSERT_EQ(::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);  // as after a command sent
  char buffer[64];
  std::size_t got = 0;
  ASSERT_EQ(driveTls(s, [&] { return endpoint.read(buffer, sizeof buffer, got); }), TlsResult::Done);
  EXPECT_EQ(std::string(buffer, got), "226 done\r\n");
  settle(std::chrono::milliseconds(20));
  int quick = 0;
  socklen_t length = sizeof quick;
  ASSERT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &quick, &length), 0);
  EXPECT_EQ(quick, 1);
  asyncSelect(s, NullWindow, 0, 0);
  closeSocket(fd.release());
}
#endif

}  // namespace
}  // namespace plat::testing
