#include "tests/support/real_servers.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/listening_sockets.h"
#include "tests/support/torvane_run.h"
#include "tests/support/unique_fd.h"

// Handed to posix_spawn() unchanged, so the servers inherit the environment of the test program.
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
// The limit for each attempt, not for start() as a whole; the wait for pure-authd's socket has the
// same limit of its own.
constexpr milliseconds ReadyLimit{10000};
// How long stopAll() waits for each process between SIGTERM and SIGKILL.
constexpr milliseconds StopLimit{3000};
constexpr int StartAttempts = 3;  // a free port can be taken between probe and bind
// A shared password file of another length is not reused, so changing this number makes the next
// program write a new one.
constexpr std::size_t PasswordLength = 24;
constexpr const char* SharedPasswordFile = "/run/torvane-test-password";
constexpr const char* SharedPasswordLock = "/run/torvane-test-password.lock";

// pclose() waits for the command to end, so chpasswd has finished its work once the owning pointer
// is destroyed.
struct PipeClose {
  void operator()(std::FILE* pipe) const { ::pclose(pipe); }
};
constexpr std::size_t SaltLength = 16;
// The shell of the test account, in the servers' own user files too.
constexpr const char* NoShell = "/usr/sbin/nologin";

// A variable that is set but empty counts as unset; otherwise the paths built from it would start
// at the root folder.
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

// Letters and digits only: the password goes into shell scripts and files as it is.
std::string randomText(std::size_t length) {
  static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  // sizeof counts the closing zero byte too: 62 characters give 63, so the last valid index is 61,
  // which is sizeof minus 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof Alphabet - 2);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += Alphabet[pick(source)];
  return text;
}

// vsftpd checks passwords through PAM against /etc/shadow, which every test
// program on the machine shares, ctest's parallel ones too: the first that
// needs it gives the account a random password and keeps it where only root
// reads it; the others take it from there. scripts/test.sh locks the account
// again at its end (setup-test-servers.sh --lock removes the file too).
std::string sharedSystemPassword(std::string& error) {
  // The lock is held until this function returns and the descriptor closes. It is declared before
  // the chpasswd pipe and so destroyed after it: another program that gets the lock finds the
  // account already changed. If locking fails, the caller gets a random password that the account
  // does not have, with the reason in error.
  const UniqueFd lock(::open(SharedPasswordLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX) != 0) {
    error = errnoText(std::string("lock ") + SharedPasswordLock);
    return randomText(PasswordLength);
  }
  // A password is reused just when the file is a regular one owned by root, closed to group and
  // others, and of the right length. Mode 0600 gives 0 under the mask 077, while 0640 gives 040
  // and is passed over. lstat() looks at the name itself, so a symbolic link does not count as a
  // regular file.
  struct stat status {};
  std::string known;
  if (::lstat(SharedPasswordFile, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
      (status.st_mode & 077) == 0 && readWholeFile(SharedPasswordFile, known) && known.size() == PasswordLength)
    return known;
  const std::string made = randomText(PasswordLength);
  ::unlink(SharedPasswordFile);
  // O_EXCL fails if the name exists, which is why the old file is unlinked first. The result is a
  // new file with its own owner and mode, not old ones carried over.
  const UniqueFd out(::open(SharedPasswordFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out || ::write(out.get(), made.data(), made.size()) != static_cast<ssize_t>(made.size())) {
    error = errnoText(std::string("write ") + SharedPasswordFile);
    return made;
  }
  // chpasswd reads "user:password" lines from its standard input, which keeps the password off the
  // command line, where other users could see it.
  const std::unique_ptr<std::FILE, PipeClose> chpasswd(::popen("/usr/sbin/chpasswd", "w"));
  if (!chpasswd || std::fprintf(chpasswd.get(), "%s:%s\n", RealTestUser, made.c_str()) < 0)
    error = "cannot run /usr/sbin/chpasswd for " + std::string(RealTestUser);
  return made;
}

// SHA-512 crypt, as proftpd's own user file wants it.
std::string passwordHash(const std::string& password) {
  // The prefix $6$ selects SHA-512 in crypt, and the salt runs up to the next dollar sign.
  const std::string salt = "$6$" + randomText(SaltLength) + "$";
  // crypt_r() needs its work area zeroed before the first call.
  crypt_data data{};
  const char* hash = ::crypt_r(password.c_str(), salt.c_str(), &data);
  // Depending on the library, failure is a null pointer or a short text that starts with an
  // asterisk, so the first character is checked as well.
  if (hash == nullptr || hash[0] != '$') throw std::runtime_error("crypt_r cannot make a SHA-512 hash");
  return hash;
}



// The stream is closed before it is tested, because buffered text may reach the disk, and fail to,
// only at that point. The mode is set explicitly afterwards, so neither the umask nor a file left
// by an earlier attempt decides it.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  ::chmod(path.c_str(), mode);
}

// The loopback address of either family, with a port.
sockaddr_storage loopback(bool ipv6, int port, socklen_t& length) {
  // The storage is large enough for both families, but bind() and connect() want the size of the
  // family's own structure; length carries that back to the caller.
  sockaddr_storage storage{};
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(storage);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(storage);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof a;
  }
  return storage;
}

// Binds port 0, reads back what the kernel chose and closes the socket on return, which frees the
// port for the server. Nothing reserves it in between, so start() asks for a new one on each
// attempt.
int freePort(bool ipv6) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t length;
  sockaddr_storage a = loopback(ipv6, 0, length);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw std::runtime_error(errnoText("bind"));
  return ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(a).sin6_port : reinterpret_cast<sockaddr_in&>(a).sin_port);
}

// Connects and reads up to the last line of the greeting ("220 ..."); with
// `greeting` false (implicit FTPS, where the greeting comes only after a TLS
// handshake) taking the connection is enough.
bool greets(int port, bool ipv6, bool greeting) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A server that accepts but stays silent makes recv() fail after two seconds, which counts as
  // not ready. Without this, waitReady() could hang far past its deadline.
  timeval wait{2, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  socklen_t length;
  const sockaddr_storage a = loopback(ipv6, port, length);
  // A refused connection is normal while the server is still starting; waitReady() simply asks
  // again.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), length) != 0) return false;
  if (!greeting) return true;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    text.append(buffer, static_cast<std::size_t>(n));
    // The last line of a reply repeats the code followed by a blank.
    const std::size_t last = text.rfind("220 ");
    // For "220-Welcome\r\n220 ready\r\n" the match is at 13, right after the newline at 12, and a
    // newline follows it, so the greeting is complete. A "220 " in the middle of a line does not
    // count, and a last line still without its newline sends the loop back to read more.
    if (last != std::string::npos && (last == 0 || text[last - 1] == '\n') &&
        text.find('\n', last) != std::string::npos)
      return true;
  }
}

// The inode of the socket listening on `port` (of either family's table),
// 0 when nothing listens there.
unsigned long listenerInode(int port, bool ipv6) {
  for (const ListeningSocket& socket : listeningSockets(ipv6))
    if (socket.port == port) return socket.inode;
  return 0;
}

// Whether a process in one of `groups` holds the socket with this inode.
bool heldByGroups(unsigned long inode, const std::vector<pid_t>& groups) {
  const std::string socketLink = "socket:[" + std::to_string(inode) + "]";
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string id = process.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(process.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    char state = 0;
    int parent = 0, group = 0;
    if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3 ||
        std::find(groups.begin(), groups.end(), group) == groups.end())
      continue;
    std::error_code fdError;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError).string() == socketLink) return true;
    }
  }
  return false;
}

bool pythonHasPyftpdlib() {
  // The static keeps the answer, so the interpreter is started for this once per process. access()
  // comes first and spares the shell call when there is no interpreter.
  static const bool has = [] {
    const std::string command = std::string(Python) + " -c 'import pyftpdlib' >/dev/null 2>&1";
    return ::access(Python, X_OK) == 0 && std::system(command.c_str()) == 0;
  }();
  return has;
}

bool pythonHasOpenSsl() {
  // No check for the interpreter here: start() asks unavailable() before unsupported(), so by then
  // it has already imported pyftpdlib.
  static const bool has = [] {
    const std::string command = std::string(Python) + " -c 'import OpenSSL' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }();
  return has;
}

}  // namespace

const std::string& realTestPassword() {
  // The shared password needs root and the local account; otherwise a random one private to this
  // process will do, as pyftpdlib gets it from a file. An error is printed but does not stop the
  // tests: the returned password still works for servers that do not check the system account.
  static const std::string password = [] {
    if (::geteuid() != 0 || ::getpwnam(RealTestUser) == nullptr) return randomText(PasswordLength);
    std::string error;
    std::string shared = sharedSystemPassword(error);
    if (!error.empty()) std::fprintf(stderr, "real_servers: %s\n", error.c_str());
    return shared;
  }();
  return password;
}

const std::vector<RealKind>& allRealKinds() {
  static const std::vector<RealKind> kinds{RealKind::Pyftpdlib, RealKind::Vsftpd, RealKind::Proftpd,
                                           RealKind::PureFtpd};
  return kinds;
}

const char* ftpsName(Ftps mode) {
  switch (mode) {
    case Ftps::Off:
      return "plain";
    case Ftps::Explicit:
      return "explicit";
    case Ftps::Implicit:
      return "implicit";
  }
  return "?";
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

// Unset, empty and "0" mean no; every other value means yes, even "false".
bool realServersRequired() {
  const char* value = std::getenv("TORVANE_REQUIRE_REAL_SERVERS");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

// ---------------------------------------------------------------- FixtureTree

FixtureTree::FixtureTree() {
  // mkdtemp() replaces the six X in place, so it needs a writable string, and it makes the folder
  // with mode 0700.
  std::string pattern = (fs::temp_directory_path() / "torvane-tree-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(errnoText("mkdtemp"));
  root_ = pattern;
  // The servers read the tree as an unprivileged user.
  ::chmod(root_.c_str(), 0755);
}

FixtureTree::~FixtureTree() {
  // A folder of mode 0 cannot be listed by an ordinary owner, so remove_all() would leave its
  // contents behind. This comes before the check for keeping the tree, so a kept tree can be
  // looked into as well.
  for (const std::string& path : locked_) ::chmod(full(path).c_str(), 0755);
  if (std::getenv("TORVANE_KEEP_TEST_DIRS") != nullptr) return;
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FixtureTree::parents(const std::string& path) {
  // Folders made on the way get the default time too.
  std::string sofar;
  const fs::path relative(path);
  // Stops before the last component, which the caller creates: "a/b/c.txt" makes "a" and then
  // "a/b". A folder that exists already is left alone and gets no second entry in the time list.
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

// Records the entry, then sets the times of the whole list again. For file("a/b.txt") the list
// holds "a" and "a/b.txt"; creating the file moved the time of "a", and this pass puts it back.
// Call it only after the entry exists on disk.
void FixtureTree::stamp(const std::string& path, std::time_t mtime, bool isLink) {
  times_.emplace_back(isLink ? "\x01" + path : path, mtime);
  // Newest first: every entry added changed its parent's time, and a parent
  // always comes before its children in the list.
  for (auto it = times_.rbegin(); it != times_.rend(); ++it) {
    // The leading byte \x01 marks a symbolic link. Its time is set on the link itself; following
    // it would change the target's time, or fail where the target does not exist.
    const bool link = !it->first.empty() && it->first[0] == '\x01';
    const std::string target = full(link ? it->first.substr(1) : it->first);
    // Access and modification time get the same value, in whole seconds.
    const timespec times[2] = {{it->second, 0}, {it->second, 0}};
    ::utimensat(AT_FDCWD, target.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0);
  }
}

FixtureTree& FixtureTree::dir(const std::string& path, std::time_t mtime) {
  parents(path);
  // An existing folder is accepted, for example one that parents() made on the way to a file. Its
  // mode is then set again, which also opens a folder locked before.
  if (::mkdir(full(path).c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error(errnoText("mkdir " + path));
  ::chmod(full(path).c_str(), 0755);
  stamp(path, mtime);
  return *this;
}

FixtureTree& FixtureTree::file(const std::string& path, std::uint64_t size, std::time_t mtime) {
  parents(path);
  // Sparse: only the size is ever listed, so a file of gigabytes costs nothing.
  const UniqueFd fd(::open(full(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  // ftruncate() sets the length without writing data; reading the file would give zero bytes.
  if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error(errnoText("create " + path));
  ::fchmod(fd.get(), 0644);
  stamp(path, mtime);
  return *this;
}

FixtureTree& FixtureTree::symlink(const std::string& path, const std::string& target, std::time_t mtime) {
  parents(path);
  // The target is stored as given and not checked, so a link may point nowhere. A relative target
  // counts from the folder of the link, not from the root of the tree.
  if (::symlink(target.c_str(), full(path).c_str()) != 0) throw std::runtime_error(errnoText("symlink " + path));
  stamp(path, mtime, true);
  return *this;
}

FixtureTree& FixtureTree::locked(const std::string& path, std::time_t mtime) {
  // Goes through dir() so that the folder may exist already, then takes all rights away. Contents
  // have to be added before this call, because an ordinary user cannot create anything in a folder
  // of mode 0, not even as its owner.
  dir(path, mtime);
  ::chmod(full(path).c_str(), 0);
  locked_.push_back(path);
  return *this;
}

FixtureTree& FixtureTree::privateDir(const std::string& path, std::time_t mtime) {
  dir(path, mtime);
  const passwd* user = ::getpwnam(RealTestUser);
  if (user == nullptr) throw std::runtime_error(std::string("no local user ") + RealTestUser);
  if (::chown(full(path).c_str(), user->pw_uid, user->pw_gid) != 0 || ::chmod(full(path).c_str(), 0700) != 0)
    throw std::runtime_error(errnoText("chown or chmod " + path));
  return *this;
}

// ----------------------------------------------------------------- RealServer

RealServer::RealServer(RealKind kind, std::string root) : kind_(kind), root_(std::move(root)) {}

RealServer::~RealServer() {
  // The processes end first, since they still write logs and other files into the folder removed
  // next.
  stopAll();
  if (!configDir_.empty() && std::getenv("TORVANE_KEEP_TEST_DIRS") == nullptr) {
    std::error_code ignored;
    fs::remove_all(configDir_, ignored);
  }
}

// Returns an empty text if the kind can run on this machine, otherwise a reason fit for a skip
// message. Code further down relies on these checks, such as the use of getpwnam() results without
// a test for null.
std::string RealServer::unavailable(RealKind kind) {
  const std::string name = realKindName(kind);
  if (kind == RealKind::Pyftpdlib) {
    if (!pythonHasPyftpdlib())
      return "pyftpdlib: /usr/bin/python3 cannot import pyftpdlib (install python3-pyftpdlib)";
    // Only root has to step down to another user; an ordinary user runs pyftpdlib as itself and
    // needs no setpriv.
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

// Gathers the files ending in .log from the configuration folder, in no fixed order. It is empty
// before the first start(), and a folder or file that cannot be read is left out.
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
  // posix_spawn() wants writable char pointers ended by a null. They point into this copy, so it
  // must outlive the call and must not change once they are taken.
  std::vector<std::string> copy = argv;
  for (auto& arg : copy) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child: standard error is duplicated from standard output
  // after that was opened on the log, so both end up in one file. Appending keeps the output of
  // earlier attempts for log().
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
  // Group 0 means a new group whose id is the child's own pid, which is what lets stopAll()
  // address the group as -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn() returns the error number itself; errno is not the place to look.
  if (result != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(result));
  pids_.push_back(pid);
  return pid;
}

void RealServer::stopAll() {
  // Goes from last to first, so pure-ftpd ends before the pure-authd it asks about logins.
  for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
    const pid_t pid = *it;
    ::kill(-pid, SIGTERM);  // the group this fixture created, by its id
    const auto deadline = std::chrono::steady_clock::now() + StopLimit;
    int status = 0;
    pid_t waited;
    // waitpid() gives 0 while the process still runs, so the loop ends as soon as it is reaped or
    // the limit passes. Only a result of 0 leads to SIGKILL, and the blocking wait after it leaves
    // no zombie.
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
    // The port was free when chosen, not necessarily when the server bound
    // it: only this server's own listener is probed. Another program's is
    // left alone (a probe would take a connection meant for it, a scripted
    // server's one client, say), and the start is tried again elsewhere.
    if (const unsigned long listener = port_ != 0 ? listenerInode(port_, ipv6_) : 0; listener != 0) {
      if (!heldByGroups(listener, pids_))
        return "port " + std::to_string(port_) + " was taken by a program other than this " + name();
      if (greets(port_, ipv6_, ftps_ != Ftps::Implicit)) return {};
    }
    std::this_thread::sleep_for(milliseconds{50});
  }
  return std::string(name()) + " did not greet within " + std::to_string(limit.count()) + " ms";
}

std::string RealServer::writeVsftpd(int port) {
  const std::string empty = configDir_ + "/empty";
  ::mkdir(empty.c_str(), 0755);
  const std::string conf = configDir_ + "/vsftpd.conf";
  // background=NO keeps the server in the process that spawn() recorded; one that detached itself
  // would look like an early end to waitReady(). The PAM service name must match the file that
  // unavailable() looks for. Anonymous and local logins get the same root, and the limit per
  // address is written only when it is above zero.
  writeFile(conf,
            std::string(ipv6_ ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                              : "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n") +
            "listen_port=" + std::to_string(port) + "\n"
            "background=NO\n"
            "anonymous_enable=YES\n"
            "no_anon_password=NO\n"
            "anon_root=" + root_ + "\n"
            // The anonymous user's own home must exist; the setup script gave it one.
            "ftp_username=" + RealTestUser + "\n"
            "local_enable=YES\n"
            "check_shell=NO\n"
            "pam_service_name=torvane-vsftpd\n"
            "local_root=" + root_ + "\n"
            "chroot_local_user=YES\n"
            "allow_writeable_chroot=YES\n"
            "write_enable=NO\n"
            "port_enable=" + (passiveOnly_ ? "NO" : "YES") + "\n" + ftpsConfig(kind_) +
            "connect_from_port_20=NO\n"
            "seccomp_sandbox=NO\n"
            "isolate_network=NO\n"
            "secure_chroot_dir=" + empty + "\n"
            "xferlog_enable=NO\n"
            "dirmessage_enable=NO\n"
            "hide_ids=NO\n"
            "tcp_wrappers=NO\n"
            "use_localtime=NO\n" +
            (maxPerIp_ > 0 ? "max_per_ip=" + std::to_string(maxPerIp_) + "\n" : std::string()),
            0600);
  spawn({binaryOf(kind_), conf}, "server.log");
  return {};
}

std::string RealServer::writeProftpd(int port) {
  const passwd* user = ::getpwnam(RealTestUser);
  // The line written below has the fields of /etc/passwd: name, hash, user id, group id, an empty
  // comment, home and shell. The home is the fixture root, so "DefaultRoot ~" in the configuration
  // locks the login into the tree. The listed shell allows no login, hence "RequireValidShell
  // off".
  const std::string ids = std::to_string(user->pw_uid) + ":" + std::to_string(user->pw_gid);
  // Its own user file: the password login sees the fixture folder as its root.
  writeFile(configDir_ + "/passwd",
            std::string(RealTestUser) + ":" + passwordHash(realTestPassword()) + ":" + ids + "::" + root_ + ":" +
                NoShell + "\n",
            0600);
  writeFile(configDir_ + "/group", std::string(RealTestUser) + ":x:" + std::to_string(user->pw_gid) + ":\n", 0600);
  const std::string conf = configDir_ + "/proftpd.conf";
  writeFile(conf,
            "ServerName \"torvane test\"\n"
            "ServerType standalone\n"
            "DefaultServer on\n"
            "Port " + std::to_string(port) + "\n"
            "DefaultAddress " + address() + "\n"
            "SocketBindTight on\n"
            "UseIPv6 " + (ipv6_ ? "on" : "off") + "\n" + ftpsConfig(kind_) +
            (passiveOnly_ ? "<Limit EPRT PORT>\n  DenyAll\n</Limit>\n" : "") +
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
            "TransferLog none\n" +
            std::string(showSymlinksOff_ ? "ShowSymlinks off\n" : "") +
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
  // The -n keeps proftpd in the foreground, so the recorded pid stays that of the server.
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
                realTestPassword() + "' ]; } || [ \"$AUTHD_ACCOUNT\" = anonymous ]; then\n"
            "  printf 'auth_ok:1\\nuid:" + std::to_string(user->pw_uid) + "\\ngid:" +
                std::to_string(user->pw_gid) + "\\ndir:" + root_ + "\\nend\\n'\n"
            "else\n"
            "  printf 'auth_ok:0\\nend\\n'\n"
            "fi\n",
            0700);
  const std::string socketPath = configDir_ + "/auth.sock";
  const std::string authd = serversDir() + "/pure-ftpd/usr/sbin/pure-authd";
  spawn({authd, "-s", socketPath, "-r", script}, "authd.log");
  const auto deadline = std::chrono::steady_clock::now() + ReadyLimit;
  while (::access(socketPath.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return "pure-authd made no socket " + socketPath;
    std::this_thread::sleep_for(milliseconds{20});
  }
  std::vector<std::string> argv{binaryOf(kind_), "-S", std::string(address()) + "," + std::to_string(port),
                                "-E", "-A", "-H", "-l", "extauth:" + socketPath};
  if (!ipv6_) argv.push_back("-4");
  if (ftps_ != Ftps::Off) {
    // Its certificate file holds the key too.
    std::string keyText, certificateText;
    if (!readWholeFile(key_, keyText) || !readWholeFile(certificate_, certificateText))
      return "cannot read " + key_ + " or " + certificate_;
    writeFile(configDir_ + "/pure-ftpd.pem", keyText + certificateText, 0600);
    argv.insert(argv.end(), {"-Y", tlsOptional_ ? "1" : "2", "-2", configDir_ + "/pure-ftpd.pem"});
  }
  spawn(argv, "server.log");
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
      // The password in a file only the serving user reads, not on the command line.
      const std::string passwordFile = configDir_ + "/password";
      writeFile(passwordFile, realTestPassword(), 0600);
      if (::geteuid() == 0) {
        const passwd* serving = ::getpwnam(UnprivilegedUser);
        if (serving == nullptr || ::chown(passwordFile.c_str(), serving->pw_uid, serving->pw_gid) != 0)
          return errnoText("chown " + passwordFile);
      }
      std::vector<std::string> argv{Python, "-c", script, "--root", root_, "--port", "0",
                                    "--user", RealTestUser, "--password-file", passwordFile};
      // pyftpdlib serves as the user that starts it; as root every folder,
      // a locked one too, would be readable, unlike on the other servers.
      if (::geteuid() == 0)
        argv.insert(argv.begin(), {SetPriv, "--reuid=" + std::string(UnprivilegedUser),
                                   "--regid=" + std::string(UnprivilegedGroup), "--clear-groups"});
      if (reply150_) argv.push_back("--reply-150");
      if (ipv6_) argv.push_back("--ipv6");
      if (passiveOnly_) argv.push_back("--passive-only");
      if (!stalledListing_.empty()) {
        argv.insert(argv.end(), {"--stall-listing", stalledListing_, "--stall-switch", configDir_ + "/stall"});
      }
      if (ftps_ != Ftps::Off) argv.insert(argv.end(), {"--tls-certificate", certificate_, "--tls-key", key_});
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

void RealServer::stalling(bool on) {
  const std::string switchFile = configDir_ + "/stall";
  if (on) writeFile(switchFile, "", 0644);
  else ::unlink(switchFile.c_str());
}

std::string RealServer::unsupported() const {
  if (ftps_ != Ftps::Off && (certificate_.empty() || key_.empty()))
    return std::string(name()) + ": FTPS needs a certificate and a key";
  if (ftps_ == Ftps::Implicit && kind_ != RealKind::Vsftpd && kind_ != RealKind::Proftpd)
    return std::string(name()) + " serves no implicit FTPS here";
  if (passiveOnly_ && kind_ == RealKind::PureFtpd) return "pure-ftpd cannot be told to refuse PORT";
  if (!stalledListing_.empty() && kind_ != RealKind::Pyftpdlib) return "only pyftpdlib stalls a listing here";
  if (tlsOptional_ && (kind_ != RealKind::PureFtpd || ftps_ != Ftps::Explicit))
    return "only pure-ftpd with explicit FTPS is told to make TLS optional";
  if (ftps_ != Ftps::Off && kind_ == RealKind::Pyftpdlib && !pythonHasOpenSsl())
    return "pyftpdlib's TLS needs python3-openssl";
  return {};
}

std::string RealServer::hostPort() const {
  // The brackets keep the colons of the IPv6 address apart from the one before the port, as in
  // "[::1]:2121".
  return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

// The FTPS lines of a configuration file; none when FTPS is off.
std::string RealServer::ftpsConfig(RealKind kind) const {
  if (ftps_ == Ftps::Off) return {};
  const bool implicit = ftps_ == Ftps::Implicit;
  switch (kind) {
    case RealKind::Vsftpd:
      // These lines demand TLS for logins and data, anonymous ones included. With
      // require_ssl_reuse a data connection must also resume the TLS session of its control
      // connection, so a client that opens a fresh session is refused.
      return "ssl_enable=YES\n"
             "rsa_cert_file=" + certificate_ + "\n"
             "rsa_private_key_file=" + key_ + "\n"
             "allow_anon_ssl=YES\n"
             "force_anon_logins_ssl=YES\n"
             "force_anon_data_ssl=YES\n"
             "force_local_logins_ssl=YES\n"
             "force_local_data_ssl=YES\n"
             "require_ssl_reuse=YES\n"
             "ssl_sslv2=NO\n"
             "ssl_sslv3=NO\n"
             "ssl_tlsv1=YES\n" +
             std::string(implicit ? "implicit_ssl=YES\n" : "");
    case RealKind::Proftpd:
      // TLS is a loadable module here and comes from the unpacked server folder, so the path must
      // be set before LoadModule. The block is skipped by a server built without module loading.
      return "<IfModule mod_dso.c>\n"
             "  ModulePath " + serversDir() + "/proftpd/usr/lib/proftpd\n"
             "  LoadModule mod_tls.c\n"
             "</IfModule>\n"
             "TLSEngine on\n"
             "TLSRequired on\n"
             "TLSProtocol TLSv1.2 TLSv1.3\n"
             "TLSRSACertificateFile " + certificate_ + "\n"
             "TLSRSACertificateKeyFile " + key_ + "\n"
             "TLSVerifyClient off\n"
             "TLSLog " + configDir_ + "/tls.log\n" +
             std::string(implicit ? "TLSOptions UseImplicitSSL\n" : "");
    case RealKind::Pyftpdlib:
    case RealKind::PureFtpd:
      return {};  // on their command lines
  }
  return {};
}

// Returns an empty text once the server greets, otherwise the reason. Some setup failures, such as
// a file that cannot be written, come as exceptions and are not tried again.
std::string RealServer::start() {
  std::string why = unavailable(kind_);
  if (why.empty()) why = unsupported();
  if (!why.empty()) return why;
  if (configDir_.empty()) {
    // Made once and kept for later calls. mkdtemp() gives mode 0700, which is then opened up,
    // because the unprivileged server has to reach its password file in here.
    std::string pattern = (fs::temp_directory_path() / "torvane-srv-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return errnoText("mkdtemp");
    configDir_ = pattern;
    ::chmod(configDir_.c_str(), 0755);
  }
  std::string error;
  for (int attempt = 0; attempt < StartAttempts; ++attempt) {
    error = startOnce(kind_ == RealKind::Pyftpdlib ? 0 : freePort(ipv6_));
    if (error.empty()) return {};
    // A failed attempt may leave a process running, such as pure-authd after its server has ended,
    // so all are stopped before the next one starts.
    stopAll();
  }
  port_ = 0;
  // The logs are added now, since the destructor normally removes the folder that holds them.
  return error + "\n" + log();
}

}  // namespace fixture
