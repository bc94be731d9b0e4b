/*
 * Serves TLS on loopback from one background thread that finishes each connection before it
 * accepts the next. The constructor prepares the context, the wake pipe and the listening socket
 * on the caller's thread and starts run() last, so the thread finds them complete. serveOne()
 * gathers what it observed in a local record and appends it to seen_ at the end; mutex_ guards
 * that list between the thread and waitFor() or seen(). The destructor ends the loop through the
 * pipe.
 */
#include "tests/support/tls_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fixture {

namespace {

constexpr int IoWaitMs = 5000;  // each blocking step of one connection
constexpr std::size_t ReadChunk = 4096;

// OpenSSL keeps its error queue per thread, so this must run on the thread whose call failed. It
// reports the oldest entry and drops the rest, so that a later failure is not blamed on them.
std::string openSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no OpenSSL error queued";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TlsTestServer::TlsTestServer(TlsServerOptions options) : options_(std::move(options)) {
  context_.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* context = context_.get();
  // The certificate goes first: loading the key then also checks that the two belong together.
  if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, options_.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, options_.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("TLS test server: " + openSslError());
  // With both options set no protocol version remains, and every handshake fails.
  if (options_.capAtTls12) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  if (options_.onlyTls13) SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  static const unsigned char sessionContext[] = "torvane-test";
  SSL_CTX_set_session_id_context(context, sessionContext, sizeof sessionContext - 1);

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe2");
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);
  const int family = options_.ipv6 ? AF_INET6 : AF_INET;
  listener_.reset(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays zero, so bind() takes a free one and getsockname() below reads back which.
  sockaddr_storage address{};
  socklen_t length;
  if (options_.ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof a;
  }
  if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 8) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(std::string("TLS test server listen: ") + std::strerror(errno));
  port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                              : reinterpret_cast<sockaddr_in&>(address).sin_port);
  thread_ = std::thread([this] { run(); });
}

TlsTestServer::~TlsTestServer() {
  char byte = 1;
  // Makes run()'s poll() return. A connection in progress is still served to its end, so the join
  // can take as long as its pauses and socket time limits.
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
  if (thread_.joinable()) thread_.join();
}

// Failed handshakes count too. The lock is released before each sleep, because serveOne() needs it
// to add a record. A limit of zero returns false without looking.
bool TlsTestServer::waitFor(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex_);
      if (seen_.size() >= count) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{10});
  }
  return false;
}

std::vector<TlsServerSeen> TlsTestServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void TlsTestServer::run() {
  // OpenSSL writes with write(): a client that has gone must give EPIPE
  // here, not end the test program. Blocked for this thread only.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    // After EINTR the revents fields still hold their initial zeros, so the pass ends at the
    // continue below.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Checked before the listener, so a stop request wins over clients still queued.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) serveOne(client.get());
  }
}

// Blocking with a receive and send limit, so a silent client ends the
// connection instead of holding the thread.
void TlsTestServer::serveOne(int fd) {
  // Whole seconds only: 5000 gives 5. An IoWaitMs below 1000 would give 0, which the socket
  // options take as no limit.
  timeval wait{IoWaitMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  TlsServerSeen seen;
  std::unique_ptr<ssl_st, plat::detail::TlsFree> ssl(SSL_new(context_.get()));
  SSL_set_fd(ssl.get(), fd);
  if (SSL_accept(ssl.get()) != 1) {
    seen.error = openSslError();
  } else {
    seen.handshook = true;
    seen.resumed = SSL_session_reused(ssl.get()) == 1;
    if (const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name)) seen.serverName = name;
    if (options_.pauseBeforeSend.count() > 0) std::this_thread::sleep_for(options_.pauseBeforeSend);
    const std::string& bytes = options_.send;
    // Ten bytes with a recordSize of 4 go out as 4, 4 and 2. With nothing to send the step is 0,
    // but the loop is not entered.
    const std::size_t step = options_.recordSize == 0 ? bytes.size() : options_.recordSize;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      const std::size_t length = std::min(step, bytes.size() - at);
      if (SSL_write(ssl.get(), bytes.data() + at, static_cast<int>(length)) <= 0) break;
    }
    if (options_.closeNotify) {
      char buffer[ReadChunk];
      int n;
      // The client's close notification, a plain end of connection, an error and the receive limit
      // all end this loop alike; none of them sets seen.error.
      while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0)
        seen.received.append(buffer, static_cast<std::size_t>(n));
      SSL_shutdown(ssl.get());
    }
    // Errors left queued here would otherwise turn up in the next connection on this thread.
    ERR_clear_error();
  }
  // Published last, so a record in seen_ is complete. The socket is still open at this moment;
  // run() lets go of it after this returns.
  std::lock_guard lock(mutex_);
  seen_.push_back(std::move(seen));
}

}  // namespace fixture
