// An OpenSSL server in a thread on loopback for the TLS tests: it accepts
// connections one after another with one certificate and one session cache,
// sends the bytes it was given in records of a chosen size, reads what the
// client sends until its end, and records per connection what it saw
// (resumed or not, the name the client asked for, the bytes it got).
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tls.h"
#include "tests/support/unique_fd.h"

namespace fixture {

struct TlsServerOptions {
  std::string certificate, key;  // PEM files
  bool ipv6 = false;             // listen on ::1 instead of 127.0.0.1
  bool capAtTls12 = false;
  bool onlyTls13 = false;        // refuses clients that offer no TLS 1.3
  std::string send;              // to each client, right after the handshake
  std::size_t recordSize = 0;    // bytes per record; 0: one record
  // True: reads until the client's end, then sends its close notification.
  // False: closes the socket right after sending, with no notification.
  bool closeNotify = true;
  std::chrono::milliseconds pauseBeforeSend{0};
};

struct TlsServerSeen {
  bool handshook = false;
  bool resumed = false;
  std::string serverName;  // SNI, empty when none was sent
  std::string received;
  std::string error;       // why the handshake failed
};

class TlsTestServer {
 public:
  explicit TlsTestServer(TlsServerOptions options);  // listens at once; throws on failure
  ~TlsTestServer();                                  // stops and joins
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  // Waits until `count` connections have ended; false when not within `limit`.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::vector<TlsServerSeen> seen() const;

 private:
  void run();
  void serveOne(int fd);

  TlsServerOptions options_;
  std::unique_ptr<ssl_ctx_st, plat::detail::TlsFree> context_;
  UniqueFd listener_;
  UniqueFd wakeRead_, wakeWrite_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<TlsServerSeen> seen_;
};

}  // namespace fixture
