// Runs the built torvane program as a child process on an INI file written
// for one test, in a fresh temporary folder, and collects everything the run
// left behind: exit status, standard output and error, report and trace log.
#pragma once
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

class ScriptedServer;

struct RunResult {
  bool exited = false;    // ended by exit(), not by a signal
  int exitCode = -1;      // when exited
  int signal = 0;         // when killed by a signal
  bool timedOut = false;  // the deadline passed and the child was killed
  bool killedWhenAsked = false;  // killWhen's condition held and the child was killed
  int pid = 0;            // the child's process id
  std::string out;        // standard output
  std::string err;        // standard error
  bool reportExists = false;
  std::string report;     // <Dir>/RIVAZ/<Name>, Name being Host unless set
  bool traceExists = false;
  std::string trace;      // <Dir>/<Debug>

  bool succeeded() const { return exited && exitCode == 0 && !timedOut; }
  std::vector<std::string> reportLines() const;  // report split at LF, CR kept
};

// Prints status, stderr and the ends of report and trace, for test failure messages.
std::ostream& operator<<(std::ostream& os, const RunResult& result);

class TorvaneRun {
 public:
  // A fresh temporary folder holding torvane.ini and the output folder Dir
  // (created); INI keys Host 127.0.0.1, Dir, Timeout 10.
  TorvaneRun();
  ~TorvaneRun();  // removes the folder unless TORVANE_KEEP_TEST_DIRS is set
  TorvaneRun(TorvaneRun&& other) noexcept;  // the folder goes with it
  TorvaneRun(const TorvaneRun&) = delete;
  TorvaneRun& operator=(const TorvaneRun&) = delete;
  TorvaneRun& operator=(TorvaneRun&&) = delete;

  // A run against a scripted server: Port is the server's, ListOptions empty
  // (the dialogues expect a plain LIST), Reconnect 0 (one session's dialogue).
  static TorvaneRun against(const ScriptedServer& server);
  // A run against any server listening on 127.0.0.1:port.
  static TorvaneRun againstPort(int port);

  // INI keys of section "General", written in the order first set.
  TorvaneRun& set(const std::string& key, const std::string& value);
  TorvaneRun& set(const std::string& key, long value) { return set(key, std::to_string(value)); }
  TorvaneRun& unset(const std::string& key);
  TorvaneRun& port(int value) { return set("Port", value); }
  TorvaneRun& user(const std::string& name, const std::string& password) {
    return set("User", name).set("Password", password);
  }
  TorvaneRun& trace(int flags) { return set("Trace", flags); }
  TorvaneRun& retry(int count) { return set("Retry", count); }
  TorvaneRun& timeout(int seconds) { return set("Timeout", seconds); }
  // The whole INI file as it stands, instead of the keys above.
  TorvaneRun& iniText(std::string raw);
  // Arguments instead of the INI path (an empty list runs without any).
  TorvaneRun& arguments(std::vector<std::string> args);
  // A program that starts torvane with its arguments appended (prlimit, a
  // shell in a mount namespace); its first word must be a path.
  TorvaneRun& launcher(std::vector<std::string> prefix);
  // How long the child may run before it is killed and the run fails.
  TorvaneRun& deadline(std::chrono::milliseconds limit);
  // An environment variable for the child, besides the test's own.
  TorvaneRun& environment(const std::string& name, const std::string& value);
  // Asked every few milliseconds while the child runs: once it holds, the
  // child gets SIGKILL (as from the OOM killer or a power cut). Empty: never.
  TorvaneRun& killWhen(std::function<bool()> condition);

  RunResult run();

  const std::string& root() const { return root_; }  // temporary folder, the child's working folder
  const std::string& dir() const { return dir_; }    // the output folder (key Dir)
  std::string iniPath() const { return root_ + "/torvane.ini"; }
  std::string reportPath() const;
  std::string tracePath() const;
  // The summary beside the report as the run left it; empty when there is none.
  std::string summaryText() const;

 private:
  std::string valueOf(const std::string& key, const std::string& fallback) const;
  void writeIni() const;

  std::string root_;
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> keys_;
  bool raw_ = false;
  std::string rawText_;
  bool customArgs_ = false;
  std::vector<std::string> args_;
  std::vector<std::string> launcher_;
  std::chrono::milliseconds deadline_{60000};
  std::vector<std::string> environment_;  // NAME=value
  std::function<bool()> killWhen_;
};

// Reads a whole file; false when it cannot be opened.
bool readWholeFile(const std::string& path, std::string& out);
// A whole file's text; empty when it cannot be opened.
std::string fileText(const std::string& path);

// How often `what` stands in `text`, overlaps included.
int count(const std::string& text, const std::string& what);

}  // namespace fixture
