// The program as a process: the command line, configuration errors, the exit
// statuses with their one-line reasons, a signal in the middle of a run, and
// the status panel on a real terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/setting_table.h"
#include "app/settings.h"
#include "tests/scripted/dialogue_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using fixture::fileText;

// Every wait in this file is bounded by this; a healthy run needs a fraction.
constexpr auto WaitLimit = 20s;
constexpr auto PollStep = 20ms;

// A fresh, empty working folder for one run.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/startup_test.XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(path_ / name) << text;
  }

 private:
  fs::path path_;
};

struct Exit {
  bool exited = false;  // false: still running at the limit, then killed
  int status = -1;
  std::string out, err;
};

// The torvane binary started in `cwd`, standard output and error into files.
class Torvane {
 public:
  Torvane(const fs::path& cwd, const std::vector<std::string>& args) : cwd_(cwd) {
    std::vector<std::string> argv = {TORVANE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const std::string outPath = (cwd / ".stdout").string();
    const std::string errPath = (cwd / ".stderr").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
  }
  ~Torvane() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Torvane(const Torvane&) = delete;
  Torvane& operator=(const Torvane&) = delete;

  void signal(int number) const { ::kill(pid_, number); }

  // Waits, bounded, for the exit; past the limit the child is killed.
  Exit wait() {
    Exit result;
    int status = 0;
    const auto deadline = Clock::now() + WaitLimit;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return result;
      }
      std::this_thread::sleep_for(PollStep);
    }
    pid_ = -1;
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = fileText(cwd_ / ".stdout");
    result.err = fileText(cwd_ / ".stderr");
    return result;
  }

 private:
  fs::path cwd_;
  pid_t pid_ = -1;
};

Exit runTorvane(const fs::path& cwd, const std::vector<std::string>& args) {
  Torvane child(cwd, args);
  return child.wait();
}

// A loopback server that accepts control connections and then says nothing,
// or closes them at once.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      return;
    }
    port_ = ntohs(at.sin_port);
  }
  ~SilentServer() {
    for (int c : clients_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }

  // True once a client is connected; bounded.
  bool accept(bool closeAtOnce = false) {
    pollfd p{fd_, POLLIN, 0};
    const int limitMs = static_cast<int>(std::chrono::milliseconds(WaitLimit).count());
    if (::poll(&p, 1, limitMs) != 1) return false;
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    if (closeAtOnce) {
      ::close(client);
    } else {
      clients_.push_back(client);
    }
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

std::string iniFor(int port, const std::string& dir, int trace = 0) {
  return "[General]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nDir=" + dir +
         "\nTrace=" + std::to_string(trace) + "\nTimeout=0\n";
}

// --- the command line and the configuration ------------------------------

struct ConfigCase {
  const char* name;
  std::vector<std::string> args;
  const char* iniName;  // written into the working folder when not null
  const char* iniText;
  std::string err;
};

class ConfigurationErrorTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigurationErrorTest, SaysWhyAndExitsWithTwo) {
  const ConfigCase& c = GetParam();
  TempDir cwd;
  if (c.iniName != nullptr) cwd.write(c.iniName, c.iniText);
  const Exit e = runTorvane(cwd.path(), c.args);
  ASSERT_TRUE(e.exited) << e.err;
  EXPECT_EQ(e.status, ExitConfiguration);
  EXPECT_EQ(e.err, c.err);
  EXPECT_EQ(e.out, "");
}

const std::string NoDir = "Configuration error: Can't find Dir parameter in ";
const std::string NotRead = "Configuration error: cannot read the INI file ";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ConfigurationErrorTest,
    testing::Values(
        ConfigCase{"NoArgumentsNoFile", {}, nullptr, nullptr, NoDir + "TORVANE.INI\n"},
        // The default file is looked for in the working folder.
        ConfigCase{"DefaultFileWithEmptyDir", {}, "TORVANE.INI", "[General]\nHost=h\nDir=\n",
                   NoDir + "TORVANE.INI\n"},
        // Arguments are joined: a path with a blank arrives whole.
        ConfigCase{"BlankInPathAsTwoArguments", {"my", "settings.ini"}, "my settings.ini", "[General]\n",
                   NoDir + "my settings.ini\n"},
        ConfigCase{"QuotedPath", {"\"my settings.ini\""}, "my settings.ini", "[General]\n",
                   NoDir + "my settings.ini\n"},
        // Only the default file may be missing: a named one not there is
        // most often a typo, and defaults would inventory another server.
        ConfigCase{"NamedFileMissing", {"--dir", "out", "typo.ini"}, nullptr, nullptr,
                   NotRead + "typo.ini: No such file or directory\n"},
        ConfigCase{"NamedFileIsAFolder", {"."}, nullptr, nullptr, NotRead + ".: Is a directory\n"},
        // A mistyped key is named before the error it leads to.
        ConfigCase{"MistypedKey", {"site.ini"}, "site.ini", "[General]\nHost=h\nDri=/o\n",
                   "Warning: unknown key Dri in line 3 of site.ini: not read\n" + NoDir + "site.ini\n"},
        ConfigCase{"QuotesSplitOverArguments", {"\"my", "settings.ini\""}, "my settings.ini",
                   "[General]\nUser=u\n", NoDir + "my settings.ini\n"},
        // The longest path is taken; the message keeps its end.
        ConfigCase{"LongestPath", {std::string(IniPathSize - 1, 'p')}, nullptr, nullptr,
                   NotRead + "..." + std::string(224, 'p') + ": File name too long\n"},
        ConfigCase{"PathTooLong", {std::string(IniPathSize, 'p')}, nullptr, nullptr,
                   "Configuration error: the INI path is longer than 263 characters\n"},
        // Values that cannot be used whole stop the run before its output is touched.
        ConfigCase{"PortOutOfRange", {"site.ini"}, "site.ini", "[General]\nDir=/nonexistent\nPort=70000\n",
                   "Configuration error: Port must be a number from 1 to 65535 (Port=70000 in site.ini)\n"},
        ConfigCase{"HostWithPort", {"site.ini"}, "site.ini", "[General]\nDir=/nonexistent\nHost=h:2121\n",
                   "Configuration error: Host must not hold a port (Host=h:2121 in site.ini): "
                   "give the port as Port=2121\n"},
        ConfigCase{"DebugTooLong", {"site.ini"}, "site.ini", "[General]\nDir=/nonexistent\nDebug=TRACE-LOG.TXT\n",
                   "Configuration error: Debug is longer than 12 characters (Debug=TRACE-LOG.TXT in site.ini)\n"},
        // Checked before connecting, with the system's reason.
        ConfigCase{"DirMissing", {"site.ini"}, "site.ini", "[General]\nDir=/nonexistent/out\n",
                   "Configuration error: cannot use Dir /nonexistent/out: No such file or directory\n"}),
    [](const testing::TestParamInfo<ConfigCase>& param) { return std::string(param.param.name); });

// The INI file of a cron job whose user may not read it: the reason is the
// system's, never "Can't find Dir" or a run on defaults.
TEST(CommandLine, AnIniFileTheUserCannotReadIsAConfigurationError) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  auto run = fixture::TorvaneRun::againstPort(21);
  // The run's folder is its owner's alone; another user cannot open the INI in it.
  run.launcher({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  run.arguments({"--dir", "/tmp", run.iniPath()});
  const fixture::RunResult r = run.run();
  ASSERT_TRUE(r.exited) << r;
  EXPECT_EQ(r.exitCode, ExitConfiguration) << r;
  EXPECT_EQ(r.err, NotRead + run.iniPath() + ": Permission denied\n") << r;
}

TEST(CommandLine, HelpNamesEveryExitStatus) {
  TempDir cwd;
  const Exit e = runTorvane(cwd.path(), {"--help"});
  ASSERT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.err, "");
  EXPECT_EQ(e.out.rfind("Usage: torvane [OPTIONS] [INI-FILE]\n", 0), 0u) << e.out;
  // Every setting with its option and default, from the one table.
  for (const SettingRow& row : settingRows()) {
    const std::string key = "\n  " + std::string(row.key) + " ";
    const std::size_t at = e.out.find(key);
    ASSERT_NE(at, std::string::npos) << row.key;
    const std::string line = e.out.substr(at + 1, e.out.find('\n', at + 1) - at - 1);
    if (!row.option.empty()) {
      EXPECT_NE(line.find("--" + std::string(row.option) + "="), std::string::npos) << line;
    }
    if (!row.defaultText.empty()) {
      EXPECT_NE(line.find(row.defaultText), std::string::npos) << line;
    }
  }
  for (const char* line : {"\n  0  complete inventory", "\n  1  the run stopped",
                           "\n  2  configuration error", "\n  3  start-up failed",
                           "\n  4  interrupted by a signal",
                           "\n  5  the end marker was written"}) {
    EXPECT_NE(e.out.find(line), std::string::npos) << line;
  }
}

TEST(CommandLine, VersionPrintsTheVersion) {
  TempDir cwd;
  const Exit e = runTorvane(cwd.path(), {"--version"});
  ASSERT_TRUE(e.exited);
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, std::string("torvane ") + TORVANE_VERSION + "\n");
  EXPECT_EQ(e.err, "");
}

// --- how a run ended -------------------------------------------------------

TEST(ExitStatus, FollowsHowTheRunEnded) {
  struct Case {
    RunEnd end;
    int signal;
    ExitStatus status;
    std::string line;  // empty: nothing more to say
  };
  const char* detail = "connect: Connection refused";
  const Case cases[] = {
      {{StopReason::Finished}, 0, ExitComplete, ""},
      // The end marker is written: complete even if a signal came after.
      {{StopReason::Finished}, SIGTERM, ExitComplete, ""},
      {{StopReason::Finished, "", 1}, 0, ExitIncomplete,
       "Incomplete: 1 directory given up (the Missing lines and the summary say why)"},
      {{StopReason::Finished, "", 3}, SIGTERM, ExitIncomplete,
       "Incomplete: 3 directories given up (the Missing lines and the summary say why)"},
      // A line of no known shape may be an entry lost.
      {{StopReason::Finished, "", 0, false, 0, 0, false, nullptr, 0, 2}, 0, ExitIncomplete,
       "Incomplete: 2 listing lines were not understood"},
      // Refused and unreadable directories are told in notes; the run is complete.
      {{StopReason::Finished, "", 0, false, 1, 0, false, nullptr, 2, 0}, 0, ExitComplete, ""},
      // A box already said why.
      {{StopReason::MessageShown, detail}, 0, ExitStopped, ""},
      {{StopReason::Timeout}, 0, ExitStopped, ""},
      {{StopReason::ControlClosed}, 0, ExitStopped,
       "Error: the server closed the control connection"},
      {{StopReason::SocketError}, 0, ExitStopped, "Error: connection failed or was reset"},
      // The client's own account replaces the generic text.
      {{StopReason::SocketError, detail}, 0, ExitStopped, std::string("Error: ") + detail},
      {{StopReason::UnexpectedReply}, 0, ExitStopped, "Error: unexpected reply from server"},
      {{StopReason::CommandTooLong}, 0, ExitStopped, "Error: a command was too long to send"},
      {{StopReason::None}, 0, ExitStopped,
       "Error: the run stopped before the listing was complete"},
      {{StopReason::Other, ""}, 0, ExitStopped,
       "Error: the run stopped before the listing was complete"},
      {{StopReason::None}, SIGINT, ExitInterrupted, "Interrupted: the listing is incomplete"},
      {{StopReason::SocketError, detail}, SIGHUP, ExitInterrupted,
       "Interrupted: the listing is incomplete"},
      // A report that could not be written said so when it happened; even a
      // run that went on to its end is not complete.
      {{StopReason::Finished, "", 0, true, 0, 0, true}, 0, ExitStopped, ""},
      {{StopReason::None, "", 0, true, 0, 0, true}, SIGTERM, ExitStopped, ""},
  };
  for (const Case& c : cases) {
    const RunOutcome o = outcomeOf(c.end, c.signal);
    const std::string shown = o.text.empty() ? "" : o.caption + ": " + o.text;
    EXPECT_EQ(o.status, c.status) << static_cast<int>(c.end.reason) << "/" << c.signal;
    EXPECT_EQ(shown, c.line) << static_cast<int>(c.end.reason) << "/" << c.signal;
  }
}

TEST(ExitStatus, ServerClosingTheConnectionStopsWithOne) {
  TempDir cwd;
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  cwd.write("site.ini", iniFor(server.port(), cwd.path().string()));
  Torvane child(cwd.path(), {"site.ini"});
  ASSERT_TRUE(server.accept(/*closeAtOnce=*/true));
  const Exit e = child.wait();
  ASSERT_TRUE(e.exited) << e.err;
  EXPECT_EQ(e.status, ExitStopped);
  EXPECT_EQ(e.err, "Error: the server closed the control connection\n");
}

TEST(ExitStatus, RefusedConnectionStopsWithOne) {
  TempDir cwd;
  int port = 0;
  {
    SilentServer gone;  // a port that was free a moment ago, now closed
    port = gone.port();
  }
  ASSERT_NE(port, 0);
  cwd.write("site.ini", iniFor(port, cwd.path().string()));
  const Exit e = runTorvane(cwd.path(), {"site.ini"});
  ASSERT_TRUE(e.exited) << e.err;
  EXPECT_EQ(e.status, ExitStopped);
  EXPECT_EQ(e.err.rfind("Error: ", 0), 0u) << e.err;
  EXPECT_NE(e.err.find("Connection refused"), std::string::npos) << e.err;
  EXPECT_EQ(e.err.find('\n'), e.err.size() - 1) << "one line: " << e.err;
}

// A closing signal in the middle of a run goes through the window's close,
// the exit path and the exit status: the trace written so far stays.
class SignalTest : public testing::TestWithParam<int> {};

TEST_P(SignalTest, EndsTheRunWithFour) {
  TempDir cwd;
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  const std::string dir = cwd.path().string();
  cwd.write("site.ini", iniFor(server.port(), dir, /*trace=*/1 | 2 | 16));
  Torvane child(cwd.path(), {"site.ini"});
  ASSERT_TRUE(server.accept());  // connected: the message loop is running
  child.signal(GetParam());
  const Exit e = child.wait();
  ASSERT_TRUE(e.exited) << "still running " << WaitLimit.count() << " s after the signal";
  EXPECT_EQ(e.status, ExitInterrupted);
  EXPECT_EQ(e.err, "Interrupted: the listing is incomplete\n");
  const std::string trace = fileText(cwd.path() / "TORVANE.DBG");
  EXPECT_EQ(trace.rfind("FILENAME :" + dir + "/TORVANE.DBG\n\n    ", 0), 0u) << trace;
  EXPECT_FALSE(fs::exists(cwd.path() / "RIVAZ" / "127.0.0.1")) << "no login, no report";
}

INSTANTIATE_TEST_SUITE_P(ClosingSignals, SignalTest, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(sigabbrev_np(param.param));
                         });

// Closed in the middle of a crawl: the report keeps the directories whose
// listing ended, nothing of the listing under way, has no end marker, and
// the status says the listing is incomplete.
TEST(SignalMidCrawl, KeepsTheReportSoFarWithoutTheEndMarker) {
  fixture::ScriptedServer server;
  fixture::DataStep held;
  held.lines = fixture::unixLine('-', 5, "lost.txt");
  held.end = fixture::DataEnd::Hold;  // the transfer never completes
  dialogue::loginUnix(server)
      .on("PORT ", "200 PORT ok\r\n")
      .onList("LIST", "150 opening\r\n",
              dialogue::listing(fixture::unixLine('-', 5, "kept.txt") + fixture::unixLine('d', 1, "sub")),
              "226 done\r\n")
      .on("PORT ", "200 PORT ok\r\n")
      .onList("LIST", "150 opening\r\n", held, "");
  server.start();

  TempDir cwd;
  cwd.write("site.ini", iniFor(server.port(), cwd.path().string()));
  Torvane child(cwd.path(), {"site.ini"});
  const fs::path report = cwd.path() / "RIVAZ" / "127.0.0.1";
  const auto deadline = Clock::now() + WaitLimit;
  while (fileText(report).find("kept.txt") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(PollStep);
  }
  // Time for the held listing's line to arrive, which must not be reported.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.signal(SIGTERM);
  const Exit e = child.wait();
  ASSERT_TRUE(e.exited);
  EXPECT_EQ(e.status, ExitInterrupted);
  EXPECT_EQ(e.err, "Interrupted: the listing is incomplete\n");
  const std::string text = fileText(report);
  EXPECT_NE(text.find("/kept.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("lost.txt"), std::string::npos) << text;
  EXPECT_EQ(text.find("*** END"), std::string::npos) << text;
}

// --- the status panel on a terminal --------------------------------------

// A tmux server of this test's own, on its own socket; killed at the end.
class Tmux {
 public:
  Tmux() : socket_("torvane-startup-" + std::to_string(::getpid())) {}
  ~Tmux() { run("kill-server"); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  int run(const std::string& arguments) const {
    return std::system(("tmux -L " + socket_ + " " + arguments + " >/dev/null 2>&1").c_str());
  }
  std::string output(const std::string& arguments) const {
    std::string text;
    FILE* pipe = ::popen(("tmux -L " + socket_ + " " + arguments + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    ::pclose(pipe);
    return text;
  }
  std::vector<std::string> screen() const {
    std::vector<std::string> rows;
    std::istringstream in(output("capture-pane -p -t panel"));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }
  // The program the pane's shell runs, 0 when there is none.
  int program() const {
    const int shell = std::atoi(output("display-message -p -t panel '#{pane_pid}'").c_str());
    if (shell <= 0) return 0;
    std::ifstream children("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    int pid = 0;
    children >> pid;
    return pid;
  }

 private:
  std::string socket_;
};

// Ends a program the test started in a pane, and waits, bounded, until it
// has gone: a run left to the hang-up of a closing terminal could outlive
// the test.
void endProgram(int pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto gone = [pid] {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t paren = text.rfind(')');
    return text.empty() || (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
  };
  const auto deadline = Clock::now() + WaitLimit;
  while (!gone() && Clock::now() < deadline) std::this_thread::sleep_for(PollStep);
  if (!gone()) ::kill(pid, SIGKILL);
}

// Whatever the test's end, the pane's program is ended before the tmux
// server goes.
struct Ending {
  const Tmux& tmux;
  ~Ending() { endProgram(tmux.program()); }
};

std::string row(std::initializer_list<std::pair<std::size_t, std::string>> placed) {
  std::string line;
  for (const auto& [column, text] : placed) {
    line.resize(column, ' ');
    line += text;
  }
  return line;
}

TEST(StatusPanel, ShowsTheTitleAndTheTenLabelsInTheirPlaces) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  TempDir cwd;
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  cwd.write("site.ini", iniFor(server.port(), cwd.path().string()));

  // The shell stays to print torvane's exit status below what it left.
  Tmux tmux;
  ASSERT_EQ(tmux.run("new-session -d -s panel -x 100 -y 24 \"cd '" + cwd.path().string() +
                     "' && '" TORVANE_BINARY "' site.ini; echo exit status \\$?; sleep 60\""),
            0);
  const Ending ending{tmux};
  ASSERT_TRUE(server.accept());

  // Nothing has been sent or received yet: the values are empty.
  const std::vector<std::string> expected = {
      row({{1, "New version at https://torvane.invalid/"}}),
      row({{1, "Item:"}}),
      row({{1, "Cmd :"}}),
      row({{1, "Res :"}, {21, "Old :"}}),
      row({{1, "Feedback to help@tv.invalid or bugs@tv.invalid"}}),
  };
  // Redraws are coalesced: wait, bounded, for the screen to settle on the
  // connected title, "<resolved name> - <address>".
  std::vector<std::string> screen;
  auto settled = [&] {
    return screen.size() > expected.size() && screen[0].find(" - 127.0.0.1") != std::string::npos &&
           std::equal(expected.begin(), expected.end(), screen.begin() + 1);
  };
  auto waitFor = [&](auto done) {
    const auto deadline = Clock::now() + WaitLimit;
    do {
      std::this_thread::sleep_for(PollStep);
      screen = tmux.screen();
    } while (!done() && Clock::now() < deadline);
  };
  auto dump = [&] {
    std::string text;
    for (const std::string& line : screen) text += "|" + line + "\n";
    return text;
  };
  waitFor(settled);
  ASSERT_TRUE(settled()) << dump();

  // A closing signal ends the run; the panel stays on screen with the
  // reason below it, and then the status.
  const int pid = tmux.program();
  ASSERT_GT(pid, 0);
  ::kill(pid, SIGTERM);
  const std::size_t reasonRow = expected.size() + 1;
  waitFor([&] {
    return screen.size() > reasonRow + 1 && screen[reasonRow + 1].rfind("exit status", 0) == 0;
  });
  ASSERT_GT(screen.size(), reasonRow + 1) << dump();
  EXPECT_TRUE(settled()) << dump();
  EXPECT_EQ(screen[reasonRow], "Interrupted: the listing is incomplete") << dump();
  EXPECT_EQ(screen[reasonRow + 1], "exit status 4") << dump();
}

// --progress puts its counts on a row of their own under the labels, and
// they move on while the run waits: the elapsed time goes up.
TEST(StatusPanel, ShowsTheProgressCountsUnderTheLabels) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  TempDir cwd;
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  cwd.write("site.ini", iniFor(server.port(), cwd.path().string()));

  Tmux tmux;
  ASSERT_EQ(tmux.run("new-session -d -s panel -x 120 -y 24 \"cd '" + cwd.path().string() +
                     "' && '" TORVANE_BINARY "' --progress site.ini; sleep 60\""),
            0);
  const Ending ending{tmux};
  ASSERT_TRUE(server.accept());
  const std::string counts = " 0 listed, 0 queued, 0 entries, 0 bytes, 0 retries, 0:00:0";
  std::vector<std::string> screen;
  // The row under Feedback; the lines go above the panel, which moves down for them.
  auto progressRow = [&]() -> std::string {
    for (std::size_t row = 0; row + 1 < screen.size(); ++row) {
      if (screen[row].rfind(" Feedback to", 0) == 0) return screen[row + 1];
    }
    return "";
  };
  auto waitFor = [&](auto done) {
    const auto deadline = Clock::now() + WaitLimit;
    do {
      std::this_thread::sleep_for(PollStep);
      screen = tmux.screen();
    } while (!done() && Clock::now() < deadline);
    return done();
  };
  auto dump = [&] {
    std::string text;
    for (const std::string& line : screen) text += "|" + line + "\n";
    return text;
  };
  ASSERT_TRUE(waitFor([&] { return progressRow() == counts + "0, 0.0 entries/s"; })) << dump();
  // The row's time goes on every second; a line comes every few, above it.
  ASSERT_TRUE(waitFor([&] {
    const std::string row = progressRow();
    return row.rfind(counts, 0) == 0 && row != counts + "0, 0.0 entries/s";
  })) << dump();
  ASSERT_TRUE(waitFor([&] { return screen[0].rfind("Progress:" + counts, 0) == 0; })) << dump();
  EXPECT_EQ(progressRow().rfind(counts, 0), 0u) << dump();
}

// A whole run in a tmux pane against a scripted server serving `tree`:
// the screen once the run has ended and the pane's shell has printed
// "ended <exit status>" below it; empty when it did not end in time.
std::vector<std::string> screenAfterARun(const fixture::VirtualTree& tree, const std::string& options) {
  fixture::ScriptedServer server;
  dialogue::loginUnix(server).serve(tree);
  server.start();
  TempDir cwd;
  cwd.write("site.ini", iniFor(server.port(), cwd.path().string()) + "ListOptions=\n");
  Tmux tmux;
  if (tmux.run("new-session -d -s panel -x 120 -y 24 \"cd '" + cwd.path().string() + "' && '" TORVANE_BINARY "' " +
               options + " site.ini; echo ended $?; sleep 60\"") != 0) {
    return {};
  }
  const Ending ending{tmux};
  const auto deadline = Clock::now() + WaitLimit;
  do {
    std::this_thread::sleep_for(PollStep);
    const std::vector<std::string> screen = tmux.screen();
    for (const std::string& line : screen) {
      if (line.rfind("ended ", 0) == 0) return screen;
    }
  } while (Clock::now() < deadline);
  return {};
}

// The counts row tells the counts of the moment: when the panel is left on
// screen at the end, it shows what the report holds, as Item shows its last
// entry, not the counts of the last progress tick.
TEST(StatusPanel, TheCountsRowEndsWithTheReportsCounts) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  fixture::VirtualTree tree;
  tree.listings["/"] = fixture::unixLine('d', 1, "a") + fixture::unixLine('-', 10, "top");
  tree.listings["/a"] = fixture::unixLine('d', 1, "b") + fixture::unixLine('-', 20, "mid");
  tree.listings["/a/b"] = fixture::unixLine('-', 30, "deep");
  const std::vector<std::string> screen = screenAfterARun(tree, "--progress");
  std::string dump;
  for (const std::string& line : screen) dump += "|" + line + "\n";
  EXPECT_NE(dump.find("|ended 0\n"), std::string::npos) << dump;
  std::string item, counts;
  for (std::size_t row = 0; row + 1 < screen.size(); ++row) {
    if (screen[row].find(" Item: ") != std::string::npos) item = screen[row];
    if (screen[row].rfind(" Feedback to", 0) == 0) counts = screen[row + 1];
  }
  EXPECT_NE(item.find("/a/b/deep"), std::string::npos) << dump;
  EXPECT_EQ(counts.rfind(" 3 listed, 0 queued, 5 entries, 60 bytes, 0 retries, ", 0), 0u) << dump;
}

// --quiet on a terminal: no panel either, so a complete run leaves the
// screen as it found it.
TEST(StatusPanel, QuietDrawsNone) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux missing";
  fixture::VirtualTree tree;
  tree.listings["/"] = fixture::unixLine('-', 10, "only");
  std::string shown;
  for (const std::string& line : screenAfterARun(tree, "--quiet")) {
    if (!line.empty()) shown += line + "\n";
  }
  EXPECT_EQ(shown, "ended 0\n");
}

}  // namespace
