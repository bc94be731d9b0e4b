#include "tests/support/real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/support/torvane_run.h"
#include "tests/support/unique_fd.h"

extern char** environ;

namespace fixture {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr const char* DefaultServersDir = "/opt/torvane-test-servers";
constexpr const char* Python = "/usr/bin/python3";  // Debian's, which has pyftpdlib
constexpr const char* SetPriv = "/usr/bin/setpriv";
constexpr const char* UnprivilegedUser = "nobody";
constexpr const char* UnprivilegedGroup = "nogroup";
constexpr milliseconds ReadyLimit{10000};
constexpr milliseconds StopLimit{3000};
constexpr int StartAttempts = 3;  // a free port can be taken between probe and bind
// SHA-512 crypt of RealTestPassword, for proftpd's own user file.
constexpr const char* TestPasswordHash =
    "$6$torvane$lO9e.7rFBizITgBDNf6scfS1FcoWquu.ZE1dxlutojoLlhoZXK2/ztkzGsQ7x2VoW/4GzWbuEWskXlqbDRgDf0";

std::string serversDir() {
  const char* dir = std::getenv("TORVANE_TEST_SERVERS");
  return dir != nullptr && *dir != '\0' ? dir : DefaultServersDir;
}

std::string binaryOf(RealKind kind) {
  switch (kind) {
    case RealKind::Pyftpdlib:
      return Python;
    case RealKind::Vsftpd:
      return serversDir() + "/vsftpd/usr/sbin/vsftpd";
    case RealKind::Proftpd:
      return serversDir() + "/proftpd/usr/sbin/proftpd";
    case RealKind::PureFtpd:
      return serversDir() + "/pure-ftpd/usr/sbin/pure-ftpd";
  }
  return {};
}

std::string errnoText(const std::string& call) { return call + ": " + std::strerror(errno); }

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  ::chmod(path.c_str(), mode);
}

int freePort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw std::runtime_error(errnoText("bind"));
  return ntohs(a.sin_port);
}

// Connects and reads up to the last line of the greeting ("220 ...").
bool greets(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval wait{2, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
    // The last line of a reply repeats the code followed by a blank.
    const std::size_t last = text.rfind("220 ");
    if (last != std::string::npos && (last == 0 || text[last - 1] == '\n') &&
        text.find('\n', last) != std::string::npos)
      return true;
  }
}

bool pythonHasPyftpdlib() {
  static const bool has = [] {
    const std::string command = std::string(Python) + " -c 'import pyftpdlib' >/dev/null 2>&1";
    return ::access(Python, X_OK) == 0 && std::system(command.c_str()) == 0;
  }();
  return has;
}

}  // namespace

const std::vector<RealKind>& allRealKinds() {
  static const std::vector<RealKind> kinds{RealKind::Pyftpdlib, RealKind::Vsftpd, RealKind::Proftpd,
                                           RealKind::PureFtpd};
  return kinds;
}

const char* realKindName(RealKind kind) {
  switch (kind) {
    case RealKind::Pyftpdlib:
      return "pyftpdlib";
    case RealKind::Vsftpd:
      return "vsftpd";
    case RealKind::Proftpd:
      return "proftpd";
    case RealKind::PureFtpd:
      return "pure-ftpd";
  }
  return "?";
}

bool realServersRequired() {
  const char* value = std::getenv("TORVANE_REQUIRE_REAL_SERVERS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// ---------------------------------------------------------------- FixtureTree

FixtureTree::FixtureTree() {
  std::string pattern = (fs::temp_directory_path() / "torvane-tree-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(errnoText("mkdtemp"));
  root_ = pattern;
  // The servers read the tree as an unprivileged user.
  ::chmod(root_.c_str(), 0755);
}

FixtureTree::~FixtureTree() {
  for (const std::string& path : locked_) ::chmod(full(path).c_str(), 0755);
  if (std::getenv("TORVANE_KEEP_TEST_DIRS") != nullptr) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FixtureTree::parents(const std::string& path) {
  // Folders made on the way get the default time too.
  std::string sofar;
  const fs::path relative(path);
  for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
    sofar += (sofar.empty() ? "" : "/") + it->string();
    if (::mkdir(full(sofar).c_str(), 0755) == 0) {
      ::chmod(full(sofar).c_str(), 0755);  // whatever the umask
      times_.emplace_back(sofar, DefaultTime);
    } else if (errno != EEXIST) {
      throw std::runtime_error(errnoText("mkdir " + sofar));
    }
  }
}

void FixtureTree::stamp(const std::string& path, std::time_t mtime, bool isLink) {
  times_.emplace_back(isLink ? "\x01" + path : path, mtime);
  // Newest first: every entry added changed its parent's time, and a parent
  // always comes before its children in the list.
  for (auto it = times_.rbegin(); it != times_.rend(); ++it) {
    const bool link = !it->first.empty() && it->first[0] == '\x01';
    const std::string target = full(link ? it->first.substr(1) : it->first);
    const timespec times[2] = {{it->second, 0}, {it->second, 0}};
    ::utimensat(AT_FDCWD, target.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0);
  }
}

FixtureTree& FixtureTree::dir(const std::string& path, std::time_t mtime) {
  parents(path);
  if (::mkdir(full(path).c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error(errnoText("mkdir " + path));
  ::chmod(full(path).c_str(), 0755);
  stamp(path, mtime);
  return *this;
}

FixtureTree& FixtureTree::file(const std::string& path, std::uint64_t size, std::time_t mtime) {
  parents(path);
  // Sparse: only the size is ever listed, so a file of gigabytes costs nothing.
  const UniqueFd fd(::open(full(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error(errnoText("create " + path));
  ::fchmod(fd.get(), 0644);
  stamp(path, mtime);
  return *this;
}

FixtureTree& FixtureTree::symlink(const std::string& path, const std::string& target, std::time_t mtime) {
  parents(path);
  if (::symlink(target.c_str(), full(path).c_str()) != 0) throw std::runtime_error(errnoText("symlink " + path));
  stamp(path, mtime, true);
  return *this;
}

FixtureTree& FixtureTree::locked(const std::string& path, std::time_t mtime) {
  dir(path, mtime);
  ::chmod(full(path).c_str(), 0);
  locked_.push_back(path);
  return *this;
}

// ----------------------------------------------------------------- RealServer

RealServer::RealServer(RealKind kind, std::string root) : kind_(kind), root_(std::move(root)) {}

RealServer::~RealServer() {
  stopAll();
  if (!configDir_.empty() && std::getenv("TORVANE_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ignored;
    fs::remove_all(configDir_, ignored);
  }
}

std::string RealServer::unavailable(RealKind kind) {
  const std::string name = realKindName(kind);
  if (kind == RealKind::Pyftpdlib) {
    if (!pythonHasPyftpdlib())
      return "pyftpdlib: /usr/bin/python3 cannot import pyftpdlib (install python3-pyftpdlib)";
    if (::geteuid() == 0 && (::access(SetPriv, X_OK) != 0 || ::getpwnam(UnprivilegedUser) == nullptr))
      return std::string("pyftpdlib as root needs ") + SetPriv + " and the user " + UnprivilegedUser +
             " to serve without root's rights";
    return {};
  }
  if (::geteuid() != 0)
    return name + " needs root here (it chroots and switches users); run the tests as root to include it";
  if (::access(binaryOf(kind).c_str(), X_OK) != 0)
    return name + " is not unpacked at " + binaryOf(kind) + "; run scripts/setup-test-servers.sh";
  if (::getpwnam(RealTestUser) == nullptr)
    return name + " needs the local user " + RealTestUser + "; run scripts/setup-test-servers.sh";
  if (kind == RealKind::Vsftpd && ::access("/etc/pam.d/torvane-vsftpd", R_OK) != 0)
    return "vsftpd needs /etc/pam.d/torvane-vsftpd; run scripts/setup-test-servers.sh";
  return {};
}

std::string RealServer::log() const {
  std::string text;
  if (configDir_.empty()) return text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(configDir_, error)) {
    if (entry.path().extension() != ".log") continue;
    std::string part;
    if (readWholeFile(entry.path().string(), part))
      text += "--- " + entry.path().filename().string() + ":\n" + part + "\n";
  }
  return text;
}

pid_t RealServer::spawn(const std::vector<std::string>& argv, const std::string& logName) {
  const std::string logPath = configDir_ + "/" + logName;
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  for (auto& arg : copy) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A server that drops its rights may go back to its working folder (as
  // pyftpdlib's CWD does); the test's own may be closed to that user.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  // A group of its own, so that ending it also ends the sessions it forked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(result));
  pids_.push_back(pid);
  return pid;
}

void RealServer::stopAll() {
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    const pid_t pid = *it;
    ::kill(-pid, SIGTERM);  // the group this fixture created, by its id
    const auto deadline = std::chrono::steady_clock::now() + StopLimit;
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds{10});
    if (waited == 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  pids_.clear();
}

std::string RealServer::waitReady(milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    for (pid_t pid : pids_) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pids_.erase(std::find(pids_.begin(), pids_.end(), pid));
        return std::string(name()) + " ended at start-up (status " + std::to_string(status) + ")";
      }
    }
    if (kind_ == RealKind::Pyftpdlib && port_ == 0) {
      std::string out;
      readWholeFile(configDir_ + "/server.log", out);
      const std::size_t ready = out.find("READY ");
      if (ready != std::string::npos && out.find('\n', ready) != std::string::npos)
        port_ = std::atoi(out.c_str() + ready + 6);
    }
    if (port_ != 0 && greets(port_)) return {};
    std::this_thread::sleep_for(milliseconds{50});
  }
  return std::string(name()) + " did not greet within " + std::to_string(limit.count()) + " ms";
}

std::string RealServer::writeVsftpd(int port) {
  const std::string empty = configDir_ + "/empty";
  ::mkdir(empty.c_str(), 0755);
  const std::string conf = configDir_ + "/vsftpd.conf";
  writeFile(conf,
            "listen=YES\n"
            "listen_ipv6=NO\n"
            "listen_address=127.0.0.1\n"
            "listen_port=" + std::to_string(port) + "\n"
            "background=NO\n"
            "anonymous_enable=YES\n"
            "no_anon_password=NO\n"
            "anon_root=" + root_ + "\n"
            // The anonymous user's own home must exist; the setup script gave it one.
            "ftp_username=" + RealTestUser + "\n"
            "local_enable=YES\n"
            "pam_service_name=torvane-vsftpd\n"
            "local_root=" + root_ + "\n"
            "chroot_local_user=YES\n"
            "allow_writeable_chroot=YES\n"
            "write_enable=NO\n"
            "port_enable=YES\n"
            "connect_from_port_20=NO\n"
            "seccomp_sandbox=NO\n"
            "isolate_network=NO\n"
            "secure_chroot_dir=" + empty + "\n"
            "xferlog_enable=NO\n"
            "dirmessage_enable=NO\n"
            "hide_ids=NO\n"
            "tcp_wrappers=NO\n"
            "use_localtime=NO\n",
            0600);
  spawn({binaryOf(kind_), conf}, "server.log");
  return {};
}

std::string RealServer::writeProftpd(int port) {
  const passwd* user = ::getpwnam(RealTestUser);
  const std::string ids = std::to_string(user->pw_uid) + ":" + std::to_string(user->pw_gid);
  // Its own user file: the password login sees the fixture folder as its root.
  writeFile(configDir_ + "/passwd",
            std::string(RealTestUser) + ":" + TestPasswordHash + ":" + ids + "::" + root_ + ":/bin/sh\n", 0600);
  writeFile(configDir_ + "/group", std::string(RealTestUser) + ":x:" + std::to_string(user->pw_gid) + ":\n", 0600);
  const std::string conf = configDir_ + "/proftpd.conf";
  writeFile(conf,
            "ServerName \"torvane test\"\n"
            "ServerType standalone\n"
            "DefaultServer on\n"
            "Port " + std::to_string(port) + "\n"
            "DefaultAddress 127.0.0.1\n"
            "SocketBindTight on\n"
            "UseIPv6 off\n"
            "User nobody\n"
            "Group nogroup\n"
            "PidFile " + configDir_ + "/proftpd.pid\n"
            "ScoreboardFile " + configDir_ + "/scoreboard\n"
            "DelayTable none\n"
            "WtmpLog off\n"
            "UseReverseDNS off\n"
            "RequireValidShell off\n"
            "AuthOrder mod_auth_file.c mod_auth_unix.c\n"
            "AuthUserFile " + configDir_ + "/passwd\n"
            "AuthGroupFile " + configDir_ + "/group\n"
            "DefaultRoot ~\n"
            "TransferLog none\n"
            "SystemLog " + configDir_ + "/proftpd.log\n"
            "<IfModule mod_auth_pam.c>\n  AuthPAM off\n</IfModule>\n"
            "<Anonymous " + root_ + ">\n"
            "  User nobody\n"
            "  Group nogroup\n"
            "  UserAlias anonymous nobody\n"
            "  RequireValidShell off\n"
            "  <Limit WRITE>\n    DenyAll\n  </Limit>\n"
            "</Anonymous>\n",
            0600);
  spawn({binaryOf(kind_), "-n", "-c", conf}, "server.log");
  return {};
}

std::string RealServer::writePureFtpd(int port) {
  // Both logins go through an external check (pure-authd), because the
  // server's own anonymous mode serves the home of a system user "ftp",
  // which cannot differ per test.
  const passwd* user = ::getpwnam(RealTestUser);
  const std::string script = configDir_ + "/auth.sh";
  writeFile(script,
            "#!/bin/sh\n"
            "if { [ \"$AUTHD_ACCOUNT\" = '" + std::string(RealTestUser) + "' ] && [ \"$AUTHD_PASSWORD\" = '" +
                RealTestPassword + "' ]; } || [ \"$AUTHD_ACCOUNT\" = anonymous ]; then\n"
            "  printf 'auth_ok:1\\nuid:" + std::to_string(user->pw_uid) + "\\ngid:" +
                std::to_string(user->pw_gid) + "\\ndir:" + root_ + "\\nend\\n'\n"
            "else\n"
            "  printf 'auth_ok:0\\nend\\n'\n"
            "fi\n",
            0755);
  const std::string socketPath = configDir_ + "/auth.sock";
  const std::string authd = serversDir() + "/pure-ftpd/usr/sbin/pure-authd";
  spawn({authd, "-s", socketPath, "-r", script}, "authd.log");
  const auto deadline = std::chrono::steady_clock::now() + ReadyLimit;
  while (::access(socketPath.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return "pure-authd made no socket " + socketPath;
    std::this_thread::sleep_for(milliseconds{20});
  }
  spawn({binaryOf(kind_), "-S", "127.0.0.1," + std::to_string(port), "-E", "-A", "-H", "-4",
         "-l", "extauth:" + socketPath},
        "server.log");
  return {};
}

std::string RealServer::startOnce(int port) {
  port_ = 0;
  std::string error;
  switch (kind_) {
    case RealKind::Pyftpdlib: {
      // The script is handed over as text: the unprivileged user below may
      // not be able to open the checkout (root's home is closed to others).
      std::string script;
      if (!readWholeFile(std::string(TORVANE_SOURCE_DIR) + "/tests/support/pyftpd_server.py", script)) {
        return "cannot read tests/support/pyftpd_server.py";
      }
      std::vector<std::string> argv{Python, "-c", script, "--root", root_, "--port", "0",
                                    "--user", RealTestUser, "--password", RealTestPassword};
      // pyftpdlib serves as the user that starts it; as root every folder,
      // a locked one too, would be readable, unlike on the other servers.
      if (::geteuid() == 0)
        argv.insert(argv.begin(), {SetPriv, "--reuid=" + std::string(UnprivilegedUser),
                                   "--regid=" + std::string(UnprivilegedGroup), "--clear-groups"});
      if (reply150_) argv.push_back("--reply-150");
      spawn(argv, "server.log");
      break;
    }
    case RealKind::Vsftpd:
      error = writeVsftpd(port);
      break;
    case RealKind::Proftpd:
      error = writeProftpd(port);
      break;
    case RealKind::PureFtpd:
      error = writePureFtpd(port);
      break;
  }
  if (kind_ != RealKind::Pyftpdlib) port_ = port;
  if (error.empty()) error = waitReady(ReadyLimit);
  return error;
}

std::string RealServer::start() {
  const std::string why = unavailable(kind_);
  if (!why.empty()) return why;
  if (configDir_.empty()) {
    std::string pattern = (fs::temp_directory_path() / "torvane-srv-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return errnoText("mkdtemp");
    configDir_ = pattern;
    ::chmod(configDir_.c_str(), 0755);
  }
  std::string error;
  for (int attempt = 0; attempt < StartAttempts; ++attempt) {
    error = startOnce(kind_ == RealKind::Pyftpdlib ? 0 : freePort());
    if (error.empty()) return {};
    stopAll();
  }
  port_ = 0;
  return error + "\n" + log();
}

}  // namespace fixture
