// A scripted FTP server for dialogue tests: the test states the whole
// conversation as data (greeting, expected commands, canned reply bytes, data
// steps), the server plays it on 127.0.0.1 in a thread and records every byte
// the client sent, so a test can check exactly what went over the wire.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/unique_fd.h"

namespace fixture {

using std::chrono::milliseconds;

// How to cut bytes into pieces, each sent on its own after a pause, so a test
// can split a reply or a listing at any byte. Empty: all in one send.
struct Cut {
  std::vector<std::size_t> at;  // byte offsets where a new piece starts
  std::size_t every = 0;        // or: pieces of this many bytes
  milliseconds pause{20};       // between two pieces

  static Cut none() { return {}; }
  static Cut atOffsets(std::vector<std::size_t> offsets, milliseconds gap = milliseconds{20}) {
    return Cut{std::move(offsets), 0, gap};
  }
  static Cut everyBytes(std::size_t size, milliseconds gap = milliseconds{20}) {
    return Cut{{}, size, gap};
  }
};

// Where the data connection ends relative to the replies of one LIST.
enum class DataOrder {
  CloseThenFinal,     // 150, data, data closed, then the final reply (default)
  FinalThenClose,     // 150, data, final reply, then the data closed
  BeforePreliminary,  // data sent and closed before the 150 is even sent
};

// How the data connection ends.
enum class DataEnd {
  Close,  // orderly FIN
  Reset,  // RST (SO_LINGER 0)
  Hold,   // left open until the server stops
};

// The data half of a LIST: the server connects to the address of the last
// PORT or EPRT, or, after a PASV or EPSV, takes the client's connection on
// its own data listener, and sends the listing.
struct DataStep {
  std::string lines;           // raw listing bytes
  Cut cut{};                   // how the listing is split
  DataOrder order = DataOrder::CloseThenFinal;
  DataEnd end = DataEnd::Close;
  bool connect = true;         // false: never connect nor accept (425 or timeout scenarios)
  // Local address to connect from, e.g. "127.0.0.2". The client may refuse
  // such a connection before its lines are out, which is no failure here.
  std::string from;
  milliseconds gap{50};        // pause between data close and final reply, so their order is seen
  // Active mode: how long after the 150 the server connects, as a slow one
  // does. The client may refuse that connection (another came first), which
  // ends the data step, not the session.
  milliseconds connectDelay{0};
  // Active mode: called with the PORT's port right before the server
  // connects, after connectDelay, so a test can put a connection of its own
  // ahead of the server's in the client's queue, whatever the load.
  std::function<void(int port)> beforeConnect;
  // Sent behind `lines` again and again, as fast as the client takes it,
  // until the client closes the data connection: a listing that never ends.
  std::string endless;
};

// What the next command line (without CR LF) must look like. A plain string
// matches as a prefix; exactly() asks for the whole line.
struct Expect {
  std::string text;
  bool whole = false;
  Expect(const char* prefix) : text(prefix) {}  // NOLINT: implicit on purpose
  Expect(std::string prefix) : text(std::move(prefix)) {}  // NOLINT
  Expect(std::string line, bool wholeLine) : text(std::move(line)), whole(wholeLine) {}
};
inline Expect exactly(std::string line) { return Expect(std::move(line), true); }

// What serve mode does with active-mode commands (PORT, EPRT).
enum class ActiveMode {
  Connect,       // 200, and the data connection goes to the client
  Refuse,        // 500: the client must go passive
  NeverConnect,  // 200, but a LIST gets its 150 and no data connection ever
};

// A whole virtual tree for large crawls: path ("/", "/a", "/a/b") to its
// listing bytes. PORT and EPRT get 200, PASV 227 and EPSV 229 (each with a
// data listener of the server's), LIST of a known path 150 + data + 226, an
// unknown path 550; CWD of a known path 250 (a bare LIST lists it), else 550.
struct VirtualTree {
  std::map<std::string, std::string> listings;
  int refuseEvery = 0;  // every n-th LIST (counted from 1) gets 425 instead; 0: never
  ActiveMode active = ActiveMode::Connect;
  bool epsv = true;         // false: EPSV gets 500, as from a server that knows only PASV
  bool pasv = true;         // false: PASV gets 500 too
  std::string pasvAddress;  // what PASV names (a NAT's inside, "10.1.2.3"); empty: the server's own
  milliseconds listPause{0};  // each LIST waits this long before its 150, as on a slow server
  // Active mode: a LIST with no PORT or EPRT since the last LIST gets 425, as
  // from a Windows NT server that wants one PORT for each transfer.
  bool portPerTransfer = false;
  // A LIST that came before the command ahead of it was answered (sent in
  // one write with the PORT or EPSV) gets 503, as from a server that takes
  // it before the data connection asked for is ready.
  bool refuseSentTogether = false;
};

// One Unix long-listing line in the fixed columns the client reads
// (type 'd' or '-', size right-aligned at 32-39, name from column 54), CR LF ended.
std::string unixLine(char type, std::uint32_t size, const std::string& name,
                     const std::string& date = "Jan 15  2024");

// Where a PORT or EPRT command told the server to connect.
struct PortTarget {
  std::string host;  // dotted, or IPv6 text from EPRT
  int port = 0;
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();  // stops and joins; never hangs
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // --- the script, stated before start() ---
  ScriptedServer& greet(std::string bytes, Cut cut = {});
  // Sends bytes without waiting for a command.
  ScriptedServer& send(std::string bytes, Cut cut = {});
  // Waits for the next command, checks it, sends the reply (may be empty).
  ScriptedServer& on(Expect command, std::string reply, Cut cut = {});
  // Waits for PASV (227 naming `advertised`, by default the server's own
  // address) or EPSV (229), opens a data listener for the next LIST's data
  // step and replies with its port.
  ScriptedServer& onPasv(std::string advertised = {});
  ScriptedServer& onEpsv();
  // A LIST with its data step; an empty final reply is not sent.
  ScriptedServer& onList(Expect command, std::string preliminary, DataStep data,
                         std::string final);
  ScriptedServer& pause(milliseconds time);
  ScriptedServer& close();  // orderly close of the control connection
  ScriptedServer& reset();  // RST on the control connection
  // Waits for the client's next control connection (after a close or a
  // reset, or while the last one is still open); the script goes on there.
  ScriptedServer& accept();
  // Serves the tree for every command that follows; the script ends when
  // the client closes.
  ScriptedServer& serve(VirtualTree tree);
  // Longest wait for the client at any point (connect, next command, data
  // connect, taking sent bytes); default 20 s. Passing it is a failure.
  ScriptedServer& timeout(milliseconds time);

  // Before start(): listen on ::1 instead of 127.0.0.1 (and open passive
  // data listeners there).
  ScriptedServer& ipv6() {
    ipv6_ = true;
    return *this;
  }

  // Binds 127.0.0.1:0 (or [::1]:0) and starts playing in a thread.
  void start();
  int port() const { return port_; }

  // Waits until the thread has finished (client closed, script closed, or
  // a failure); false when it had not within `limit`.
  bool waitFinished(milliseconds limit);
  // Ends the thread (after draining what the client already sent) and joins.
  void stop();

  // --- results, safe to read at any time; complete once waitFinished()
  // returned true or stop() returned ---
  std::string received() const;               // every byte on the control connection
  std::vector<std::string> failures() const;  // mismatches, timeouts, unexpected commands
  // Every scripted step was played. A script still going is waited for
  // (up to CompleteLimit) first: when a run has just ended, the client's
  // close may still be on its way (through a splitter, say). Before a
  // stop(), then: a stop ends a script that has not yet seen that close.
  bool complete() const;
  std::vector<PortTarget> ports() const;      // every PORT and EPRT parsed, in order
  int passiveAccepted() const;                // data connections taken on a passive listener
  int listCount() const;                      // LIST commands answered (scripted or served)
  std::vector<std::string> listed() const;    // paths of the LISTs seen in serve mode

 private:
  enum class StepKind { Send, Expect, List, Passive, Pause, Close, Reset, Serve, Accept };
  struct Step {
    StepKind kind;
    Expect expect{""};
    std::string reply;
    Cut cut{};
    DataStep data{};
    std::string final;
    milliseconds time{0};
  };

  enum class ReadResult { Line, Closed, Failed };

  void run();
  bool acceptClient();
  ReadResult readCommand(const std::string& waitingFor, milliseconds limit, std::string& line);
  // Sends what it can to a connection the client may refuse at any moment.
  void sendRefusable(int fd, const std::string& bytes, const Cut& cut);
  // Sends `unit` for ever; true once the client has closed or reset the
  // connection, false when the server stops first.
  bool sendUntilClosed(int fd, const std::string& unit);
  bool sendBytes(int fd, const std::string& bytes, const Cut& cut);
  bool playList(const Step& step);
  bool dataConnection(const DataStep& data, UniqueFd& out);
  bool endData(UniqueFd& data, DataEnd end);
  bool serveTree();
  bool checkCommand(const Expect& expect, const std::string& line);
  // Opens the data listener of a PASV or EPSV; the reply naming it.
  bool openPassive(bool extended, const std::string& advertised, std::string& reply);
  void noteCommand(const std::string& line);
  void drainAfterScript();
  bool sleepFor(milliseconds time);  // false when stopped
  // Waits until fd is ready for `events` or the stop pipe fires; false on
  // stop or timeout (a failure is recorded naming `what`).
  bool waitFor(int fd, short events, milliseconds limit, const std::string& what);
  void fail(std::string message);
  bool stopping() const;

  std::vector<Step> steps_;
  milliseconds timeout_{20000};
  UniqueFd listener_;
  UniqueFd control_;
  UniqueFd wakeRead_, wakeWrite_;
  int port_ = 0;
  bool ipv6_ = false;
  UniqueFd passiveListener_;   // open after PASV or EPSV until the next PORT or EPRT
  VirtualTree tree_;
  std::string pending_;        // received bytes not yet taken as a command
  std::vector<UniqueFd> held_;  // data connections of DataEnd::Hold
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable finishedSignal_;
  bool finished_ = false;
  bool stop_ = false;
  bool complete_ = false;
  std::string received_;
  std::vector<std::string> failures_;
  std::vector<PortTarget> ports_;
  std::vector<std::string> listed_;
  int listCount_ = 0;
  int passiveAccepted_ = 0;
};

}  // namespace fixture
