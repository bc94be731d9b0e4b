// Real FTP servers for the crawl tests: pyftpdlib always, vsftpd, proftpd and
// pure-ftpd (unpacked by scripts/setup-test-servers.sh) when running as root,
// each on a free loopback port serving a folder that the test builds with
// FixtureTree, started with a configuration of its own and ended by its id.
// All of them list dot files, and serve as unprivileged users, so that a
// folder with mode 000 is unreadable to every one of them.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace fixture {

enum class RealKind { Pyftpdlib, Vsftpd, Proftpd, PureFtpd };

// FTPS of a fixture: off, AUTH TLS after a plain greeting, or TLS from the
// first byte. With TLS both logins and every data connection must use it.
enum class Ftps { Off, Explicit, Implicit };
const char* ftpsName(Ftps mode);  // "plain", "explicit", "implicit"

// Every kind, in a fixed order, for tables of tests over all servers.
const std::vector<RealKind>& allRealKinds();
const char* realKindName(RealKind kind);  // "pyftpdlib", "vsftpd", "proftpd", "pure-ftpd"

// The password login that every server accepts besides anonymous. The
// account can log in nowhere else; its password is made at random for each
// test program and known only to the servers that program starts.
constexpr const char* RealTestUser = "torvanetest";
const std::string& realTestPassword();

// True when TORVANE_REQUIRE_REAL_SERVERS is set: a server that cannot run is
// then a failure, not a skip (the test script sets it when running as root).
bool realServersRequired();

// A folder tree to serve, in a fresh temporary folder that every server's
// unprivileged user can read. Entries get a fixed modification time unless
// told otherwise, so the listings (and reports) are the same on every run.
class FixtureTree {
 public:
  static constexpr std::time_t DefaultTime = 1623752400;  // 2021-06-15 10:20:00 UTC

  FixtureTree();
  ~FixtureTree();  // gives locked folders their rights back, then removes everything
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  // Paths are relative to the root; missing parents are created.
  FixtureTree& dir(const std::string& path, std::time_t mtime = DefaultTime);
  // A sparse file: any size, no disk space.
  FixtureTree& file(const std::string& path, std::uint64_t size, std::time_t mtime = DefaultTime);
  // The link's own time; servers list the link, not what it points to.
  FixtureTree& symlink(const std::string& path, const std::string& target, std::time_t mtime = DefaultTime);
  // A folder with mode 000: listed by its parent, unreadable itself (except to root).
  FixtureTree& locked(const std::string& path, std::time_t mtime = DefaultTime);
  // A folder with mode 700 of the test account's own (RealTestUser): readable
  // to its login alone, and its line shows nothing that others may read.
  FixtureTree& privateDir(const std::string& path, std::time_t mtime = DefaultTime);

  const std::string& root() const { return root_; }

 private:
  std::string full(const std::string& path) const { return root_ + "/" + path; }
  void parents(const std::string& path);
  void stamp(const std::string& path, std::time_t mtime, bool isLink = false);

  std::string root_;
  std::vector<std::string> locked_;
  // Times are set last-in, first-out at the end of every call, since adding an
  // entry changes its parent folder's modification time.
  std::vector<std::pair<std::string, std::time_t>> times_;
};

class RealServer {
 public:
  RealServer(RealKind kind, std::string root);
  ~RealServer();  // ends its own processes by their ids and waits for them
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;

  // Why `kind` cannot run on this machine (not root, not unpacked, no
  // Python module); empty when it can.
  static std::string unavailable(RealKind kind);

  // pyftpdlib only, before start(): answer LIST with 150 instead of the 125
  // it gives when its active data connection is already open.
  RealServer& reply150() {
    reply150_ = true;
    return *this;
  }

  // Before start(): FTPS with this certificate and key (PEM files). vsftpd
  // also demands that every data connection resume the control connection's
  // TLS session (require_ssl_reuse); implicit FTPS: vsftpd and proftpd.
  RealServer& ftps(Ftps mode, std::string certificate, std::string key) {
    ftps_ = mode;
    certificate_ = std::move(certificate);
    key_ = std::move(key);
    return *this;
  }
  // Before start(): PORT and EPRT refused, so only passive mode lists
  // (vsftpd port_enable=NO, proftpd and pyftpdlib by a refusal; not pure-ftpd).
  RealServer& passiveOnly() {
    passiveOnly_ = true;
    return *this;
  }
  // Before start(): listen on ::1 instead of 127.0.0.1.
  RealServer& ipv6() {
    ipv6_ = true;
    return *this;
  }
  // proftpd only, before start(): show a symbolic link as what it points
  // to (ShowSymlinks off), so a link to a folder is listed as a folder.
  RealServer& showSymlinksOff() {
    showSymlinksOff_ = true;
    return *this;
  }
  // vsftpd only, before start(): at most this many sessions from one address
  // (a further one is told "421 There are too many connections").
  RealServer& maxPerIp(int sessions) {
    maxPerIp_ = sessions;
    return *this;
  }
  // pyftpdlib only, before start(): while stalling(true), a listing of this
  // directory ("/b") is never answered, so a run stands still in it for as
  // long as a test likes. Off at the start.
  RealServer& stallListingOf(std::string path) {
    stalledListing_ = std::move(path);
    return *this;
  }
  void stalling(bool on);
  // pure-ftpd only, with explicit FTPS, before start(): TLS offered (AUTH
  // TLS in FEAT) but not required, so a plain login goes through.
  RealServer& tlsOptional() {
    tlsOptional_ = true;
    return *this;
  }
  // Why this kind cannot serve with these options; empty when it can.
  std::string unsupported() const;

  // Starts the server and waits until its own socket listens on the port
  // and answers with a greeting (with implicit FTPS: takes connections); a
  // port another program took first is not probed, and the start is tried
  // on another. Empty on success, otherwise what went wrong (with the
  // server's log).
  std::string start();

  int port() const { return port_; }
  const char* address() const { return ipv6_ ? "::1" : "127.0.0.1"; }
  // For a URL: "127.0.0.1:2121" or "[::1]:2121".
  std::string hostPort() const;
  RealKind kind() const { return kind_; }
  const char* name() const { return realKindName(kind_); }
  std::string log() const;  // the server's output so far, for failure messages
  // The processes it started (their group leaders), the first started first.
  std::vector<pid_t> processes() const { return pids_; }

 private:
  std::string startOnce(int port);
  std::string waitReady(std::chrono::milliseconds limit);
  std::string ftpsConfig(RealKind kind) const;
  pid_t spawn(const std::vector<std::string>& argv, const std::string& logName);
  void stopAll();
  std::string writeVsftpd(int port);
  std::string writeProftpd(int port);
  std::string writePureFtpd(int port);

  RealKind kind_;
  std::string root_;
  std::string configDir_;
  int port_ = 0;
  bool reply150_ = false;
  Ftps ftps_ = Ftps::Off;
  std::string certificate_, key_;
  bool passiveOnly_ = false;
  bool ipv6_ = false;
  bool showSymlinksOff_ = false;
  int maxPerIp_ = 0;
  std::string stalledListing_;
  bool tlsOptional_ = false;
  std::vector<pid_t> pids_;  // process group leaders, last started first ended
};

}  // namespace fixture

// Skips the test when the server kind cannot run here, or fails it when
// real servers are required.
#define TORVANE_REQUIRE_REAL_SERVER(kind)                                           \
  do {                                                                              \
    const std::string torvaneWhy = ::fixture::RealServer::unavailable(kind);        \
    if (!torvaneWhy.empty()) {                                                      \
      if (::fixture::realServersRequired()) FAIL() << torvaneWhy;                   \
      GTEST_SKIP() << torvaneWhy;                                                   \
    }                                                                               \
  } while (0)
