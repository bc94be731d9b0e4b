/*
 * Collects settings through chained setters, turns them into an INI file and a command line, and
 * runs the program as a child inside a temporary folder owned by the object. run() keeps a strict
 * order: write the INI, spawn, drain both output pipes, reap the child, and only then read the
 * report and trace it left. One deadline spans draining and reaping, and passing it ends in
 * SIGKILL. The paths of report and trace are worked out from the same keys that go into the INI,
 * so setters must come before run().
 */
#include "tests/support/torvane_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "tests/support/scripted_server.h"
#include "tests/support/unique_fd.h"

extern char** environ;

namespace fixture {

namespace {

constexpr const char* DefaultHost = "127.0.0.1";
constexpr const char* DefaultDebug = "TORVANE.DBG";
// Short enough that a test whose server stays silent ends on its own, long
// enough for a sanitized build on a busy machine.
constexpr int DefaultTimeoutSeconds = 10;
// How much of a long report or trace a failure message shows.
constexpr std::size_t ShownTail = 400000;

// Reads errno, so it has to be called right after the failing call, before anything else can
// change it.
std::string errnoText(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// Keeps the end, where a failing run usually says why: a text of 400005 bytes becomes "..." and
// its last 400000.
std::string tail(const std::string& text) {
  if (text.size() <= ShownTail) return text;
  return "..." + text.substr(text.size() - ShownTail);
}

}  // namespace

// When the file cannot be opened, `out` stays as it was, which is why callers pass in an empty
// string. An empty file still gives true.
bool readWholeFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

std::string fileText(const std::string& path) {
  std::string text;
  readWholeFile(path, text);
  return text;
}

// The search resumes one character after each hit, so "aa" in "aaa" is found at 0 and 1 and gives
// 2.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A final LF adds no empty last line, but empty lines in between are kept: "a\r\n\r\nb" gives
// "a\r", "\r" and "b".
std::vector<std::string> RunResult::reportLines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < report.size()) {
    const std::size_t end = report.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(report.substr(start));
      break;
    }
    lines.push_back(report.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::ostream& operator<<(std::ostream& os, const RunResult& r) {
  os << "\n--- torvane run: ";
  // Tested first, because a child killed at the deadline also carries a signal and would otherwise
  // read as an ordinary crash.
  if (r.timedOut) os << "killed after its deadline";
  else if (r.exited) os << "exit code " << r.exitCode;
  else os << "killed by signal " << r.signal;
  os << "\n--- stderr:\n" << tail(r.err) << "\n--- stdout:\n" << tail(r.out);
  os << "\n--- report" << (r.reportExists ? ":\n" + tail(r.report) : std::string(" missing"));
  os << "\n--- trace" << (r.traceExists ? ":\n" + tail(r.trace) : std::string(" missing")) << "\n";
  return os;
}

TorvaneRun::TorvaneRun() {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so the folder's name is known only after
  // this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(errnoText("mkdtemp"));
  root_ = pattern;
  dir_ = root_ + "/out";
  std::filesystem::create_directory(dir_);
  set("Host", DefaultHost);
  set("Dir", dir_);
  set("Timeout", DefaultTimeoutSeconds);
}

// root_ is explicitly emptied in the source: the destructor takes an empty root_ to mean that it
// owns no folder. Without that, the moved-from object could delete the folder under the new owner.
TorvaneRun::TorvaneRun(TorvaneRun&& other) noexcept
    : root_(std::exchange(other.root_, {})),
      dir_(std::move(other.dir_)),
      keys_(std::move(other.keys_)),
      raw_(other.raw_),
      rawText_(std::move(other.rawText_)),
      customArgs_(other.customArgs_),
      args_(std::move(other.args_)),
      launcher_(std::move(other.launcher_)),
      deadline_(other.deadline_),
      environment_(std::move(other.environment_)),
      killWhen_(std::move(other.killWhen_)) {}

TorvaneRun::~TorvaneRun() {
  if (root_.empty() || std::getenv("TORVANE_KEEP_TEST_DIRS") != nullptr) return;
  std::error_code ignored;
  // The overload with an error code does not throw on a file system error, which would be fatal
  // inside a destructor.
  std::filesystem::remove_all(root_, ignored);
}

// Scripted dialogues are written with a plain LIST; the options LIST is
// given by default are tried against real servers and in tests of their own.
TorvaneRun TorvaneRun::against(const ScriptedServer& server) {
  TorvaneRun run = againstPort(server.port());
  run.set("ListOptions", "");
  // A scripted dialogue is one session's: a lost one ends the run unless the
  // test asks for replacements.
  run.set("Reconnect", 0);
  return run;
}

TorvaneRun TorvaneRun::againstPort(int portNumber) {
  TorvaneRun run;
  run.port(portNumber);
  return run;
}

// Overwrites in place, so a key stands once in the INI and keeps the position it was first given.
TorvaneRun& TorvaneRun::set(const std::string& key, const std::string& value) {
  for (auto& entry : keys_) {
    if (entry.first == key) {
      entry.second = value;
      return *this;
    }
  }
  keys_.emplace_back(key, value);
  return *this;
}

// Dropping a key also sends reportPath() and tracePath() back to their defaults for it.
TorvaneRun& TorvaneRun::unset(const std::string& key) {
  std::erase_if(keys_, [&](const auto& entry) { return entry.first == key; });
  return *this;
}

TorvaneRun& TorvaneRun::launcher(std::vector<std::string> prefix) {
  launcher_ = std::move(prefix);
  return *this;
}

// Replaces only what is written to the file. reportPath() and tracePath() still work from keys_,
// so Dir, Host, Name and Debug matter there even with raw text.
TorvaneRun& TorvaneRun::iniText(std::string raw) {
  raw_ = true;
  rawText_ = std::move(raw);
  return *this;
}

TorvaneRun& TorvaneRun::arguments(std::vector<std::string> args) {
  customArgs_ = true;
  args_ = std::move(args);
  return *this;
}

TorvaneRun& TorvaneRun::environment(const std::string& name, const std::string& value) {
  // The "=" belongs to the comparison: setting PATH must not drop an entry such as PATH_EXTRA=x.
  std::erase_if(environment_, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  environment_.push_back(name + "=" + value);
  return *this;
}

TorvaneRun& TorvaneRun::killWhen(std::function<bool()> condition) {
  killWhen_ = std::move(condition);
  return *this;
}

TorvaneRun& TorvaneRun::deadline(std::chrono::milliseconds limit) {
  deadline_ = limit;
  return *this;
}

// The fallback stands in for an absent key only; a key set to an empty value returns that empty
// value.
std::string TorvaneRun::valueOf(const std::string& key, const std::string& fallback) const {
  for (const auto& entry : keys_)
    if (entry.first == key) return entry.second;
  return fallback;
}

std::string TorvaneRun::summaryText() const {
  std::string text;
  readWholeFile(reportPath() + ".summary.json", text);
  return text;
}

std::string TorvaneRun::reportPath() const {
  // Name when given, else Host; an address in brackets names the report
  // without them.
  std::string host = valueOf("Host", DefaultHost);
  // "[::1]" becomes "::1". Only Host is stripped; a Name is used as given.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return valueOf("Dir", dir_) + "/RIVAZ/" + valueOf("Name", host);
}

std::string TorvaneRun::tracePath() const {
  return valueOf("Dir", dir_) + "/" + valueOf("Debug", DefaultDebug);
}

void TorvaneRun::writeIni() const {
  std::ofstream ini(iniPath(), std::ios::binary | std::ios::trunc);
  if (raw_) {
    ini << rawText_;
  } else {
    ini << "[General]\n";
    for (const auto& [key, value] : keys_) ini << key << "=" << value << "\n";
  }
  if (!ini) throw std::runtime_error("cannot write " + iniPath());
  // It may hold a test account's password: for its owner only.
  std::filesystem::permissions(iniPath(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

RunResult TorvaneRun::run() {
  writeIni();
  std::vector<std::string> argv = launcher_;
  argv.push_back(TORVANE_BINARY);
  if (customArgs_) argv.insert(argv.end(), args_.begin(), args_.end());
  else argv.push_back(iniPath());
  std::vector<char*> argvPointers;
  // These pointers lead into the strings of argv, so argv must not change from here until the
  // spawn.
  for (auto& arg : argv) argvPointers.push_back(arg.data());
  argvPointers.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child, which gets only the copies made by
  // dup2 as its stdout and stderr. Each pair goes into UniqueFd at once, so a later throw closes
  // it.
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe2"));
  UniqueFd outRead(outPipe[0]), outWrite(outPipe[1]);
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("pipe2"));
  UniqueFd errRead(errPipe[0]), errWrite(errPipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
  // A bare INI name (the default TORVANE.INI) is looked for here.
  posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
  // The test's environment, with this run's own variables in place of any
  // of the same name.
  std::vector<std::string> env = environment_;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The name is taken with its "=", so only a variable of exactly the same name is replaced.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    if (std::none_of(environment_.begin(), environment_.end(),
                     [&](const std::string& own) { return own.rfind(name, 0) == 0; })) {
      env.emplace_back(entry);
    }
  }
  std::vector<char*> envPointers;
  for (auto& entry : env) envPointers.push_back(entry.data());
  envPointers.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno, so errnoText() would not do
  // here.
  if (spawned != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(spawned));
  // The parent must give up its write ends; while it held them, the pipes would never report their
  // end and the loop would run to the deadline.
  outWrite.reset();
  errWrite.reset();

  RunResult result;
  result.pid = static_cast<int>(pid);
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && !result.timedOut) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    // Asked before each wait, and no more once it has held, so the kill is sent once. The loop
    // then goes on to collect what is still in the pipes.
    if (killWhen_ && !result.killedWhenAsked && killWhen_()) {
      ::kill(pid, SIGKILL);  // our own child, by its id; its pipes close with it
      result.killedWhenAsked = true;
    }
    // poll ignores a negative descriptor, so a finished stream keeps its slot but no longer wakes
    // the loop.
    pollfd fds[2] = {{outOpen ? outRead.get() : -1, POLLIN, 0}, {errOpen ? errRead.get() : -1, POLLIN, 0}};
    constexpr long AskEveryMilliseconds = 5;
    // With a condition still pending, a wait of 60000 ms is cut to 5 so that it is asked again
    // soon; otherwise the wait may last to the deadline.
    const long wait = killWhen_ && !result.killedWhenAsked ? std::min(left.count(), AskEveryMilliseconds) : left.count();
    const int n = ::poll(fds, 2, static_cast<int>(wait));
    // The time left is worked out afresh on the next round, so signals cannot stretch the
    // deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(errnoText("poll"));
    // Holds references, so closing a stream here changes outOpen or errOpen, which the outer loop
    // tests.
    struct Stream {
      pollfd& fd;
      bool& open;
      std::string& text;
    } streams[2] = {{fds[0], outOpen, result.out}, {fds[1], errOpen, result.err}};
    for (Stream& s : streams) {
      // Any event leads to a read, not just POLLIN: a hang-up has to reach read(), whose 0 marks
      // the stream as finished. Reading both pipes in turn keeps the child from blocking on a full
      // one.
      if (!s.open || s.fd.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(s.fd.fd, buffer, sizeof buffer);
      if (got > 0) s.text.append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR) s.open = false;
    }
  }
  // Both pipes closed means the child is gone or about to be; a child that
  // closed them early still gets the rest of its deadline.
  if (result.timedOut) ::kill(pid, SIGKILL);  // our own child, by its id
  int status = 0;
  for (;;) {
    // WNOHANG with a short sleep instead of a blocking wait, so that the deadline still applies to
    // a child that closed its outputs but lives on. After the kill the loop continues until the
    // child is reaped.
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) break;
    if (waited < 0 && errno == EINTR) continue;
    if (waited < 0) throw std::runtime_error(errnoText("waitpid"));
    if (!result.timedOut && std::chrono::steady_clock::now() >= deadline) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
    }
    ::usleep(10000);
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  // Read after the child was reaped, so its last writes are included. A missing file is recorded,
  // not thrown, since a test may expect it.
  result.reportExists = readWholeFile(reportPath(), result.report);
  result.traceExists = readWholeFile(tracePath(), result.trace);
  return result;
}

}  // namespace fixture
