// The data channel on real loopback sockets: the test takes the sockets'
// events and hands them to DataChannel::socketEvent as the session does, and
// the server's side is a plain blocking socket driven by the test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <memory>
#include <thread>

#include "data/data_channel.h"
#include "platform/deferred_calls.h"
#include "output/trace_log.h"
#include "platform/socket_notify.h"
#include "platform/window.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_steps.h"
#include "tests/support/tls_test_server.h"

namespace {

using namespace std::string_literals;

constexpr std::uintptr_t WatchdogTimer = 77;
constexpr unsigned WatchdogTickMs = 50;
constexpr int WatchdogTicks = 200;  // ten seconds for anything to happen
// What the channel told the session, as the test records it.
constexpr unsigned DataClosedTold = 5;
constexpr unsigned DataConnectedTold = 7;
constexpr unsigned QueueMarker = 99;

// A descriptor the test owns.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

sockaddr_in loopback(const char* address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(address);
  return a;
}

// The server's end of a data connection: a blocking client socket,
// optionally bound to a given local address first.
Fd connectPeer(std::uint16_t port, const char* from = nullptr) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (from != nullptr) {
    sockaddr_in local = loopback(from, 0);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Fd();
  }
  // Bounds every blocking receive of the test.
  const timeval bound{10, 0};
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in to = loopback("127.0.0.1", port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return Fd();
  return s;
}

void sendAll(const Fd& s, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(s.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Close with a reset instead of a FIN.
void resetPeer(Fd& s) {
  const linger abortive{1, 0};
  ::setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  s.reset();
}

// The channel's end is gone: an orderly end or a reset, not a timeout.
bool closedByChannel(const Fd& s) {
  char byte;
  const ssize_t n = ::recv(s.get(), &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DataChannelTest : public ::testing::Test, public plat::SocketHandler, public SessionEvents, public LineSink {
 protected:
  struct Routed {
    unsigned code;
    int result;
  };

  void SetUp() override {
    current = this;
    plat::resetPlatform();
    ASSERT_TRUE(plat::registerClass("DataChannelTestWindow", &DataChannelTest::windowProc));
    window = plat::createWindow("DataChannelTestWindow", "data channel test");
    ASSERT_NE(window, plat::NullWindow);
    // The line hand-over is observed here instead of reaching the
    // normaliser: the test sees exactly what the reader hands over.
    channel.lineTap = this;

    tracePath = ::testing::TempDir() + "data_channel_trace_" + std::to_string(::getpid()) + ".log";
    std::remove(tracePath.c_str());
    configureTrace(TraceSettings{TraceBasic | TraceSockets, tracePath, 100L * 1000 * 1000});
    ASSERT_TRUE(plat::setTimer(window, WatchdogTimer, WatchdogTickMs));
  }

  void TearDown() override {
    if (channel.dataSocket != plat::InvalidSocket) plat::closeSocket(channel.dataSocket);
    // The program keeps its listener for the run; a test frees the port.
    if (channel.listenSocket != plat::InvalidSocket) plat::closeSocket(channel.listenSocket);
    plat::resetPlatform();
    // Let libuv finish closing the handles of this test's sockets and timer.
    while (plat::getMessage(scratch) == 1) {
    }
    std::remove(tracePath.c_str());
    configureTrace(TraceSettings{});
    current = nullptr;
  }

  static plat::LResult windowProc(plat::Hwnd, std::uint32_t message, plat::WParam w, plat::LParam) {
    DataChannelTest& t = *current;
    if (message == plat::WmTimer && w == WatchdogTimer) ++t.ticks;
    return 0;
  }

  // What the platform tells of the channel's sockets, routed as the session does.
  void route(plat::Socket s, unsigned code, int error) {
    routed.push_back({code, channel.socketEvent(s, code, static_cast<unsigned>(error))});
    nudge();
  }
  void socketReadable(plat::Socket s) override { route(s, plat::FdRead, 0); }
  void socketWritable(plat::Socket s) override { route(s, plat::FdWrite, 0); }
  void socketAccepted(plat::Socket s) override { route(s, plat::FdAccept, 0); }
  void socketConnected(plat::Socket s, int error) override { route(s, plat::FdConnect, error); }
  void socketClosed(plat::Socket s, int error) override { route(s, plat::FdClose, error); }

  // What the channel tells the session.
  void onReply(int) override {}
  void onCommandSent() override {}
  void onControlClosed() override {}
  void onHostResolved() override {}
  void onDataClosed(std::uint32_t) override { told(DataClosedTold); }
  void onDataConnected(unsigned) override { told(DataConnectedTold); }
  void told(unsigned what) {
    clientEvents.push_back(what);
    nudge();
  }
  void lineArrived(std::string_view line) override { lines.emplace_back(line); }

  // The pump waits for messages: one after each event ends its wait at once.
  void nudge() { plat::postMessage(window, plat::WmUser, 0, 0); }

  // Dispatches messages until `done` holds; fails after the watchdog's bound.
  void pumpUntil(const std::function<bool()>& done, const char* what) {
    const int start = ticks;
    plat::Message m;
    while (!done()) {
      ASSERT_LT(ticks - start, WatchdogTicks) << "gave up waiting: " << what;
      ASSERT_EQ(plat::getMessage(m), 1);
      plat::dispatchMessage(m);
    }
  }

  std::size_t countRouted(unsigned code) const {
    std::size_t n = 0;
    for (const Routed& r : routed)
      if (r.code == code) ++n;
    return n;
  }
  bool stopped() const {
    for (const Routed& r : routed)
      if (r.result == 0) return true;
    return false;
  }
  std::size_t dataClosedCount() const {
    std::size_t n = 0;
    for (unsigned e : clientEvents)
      if (e == DataClosedTold) ++n;
    return n;
  }

  // The listener, with the first PORT sent: connections are taken.
  void openChannel() {
    ASSERT_EQ(channel.init(this, &life, this), 1);
    channel.expectConnection();
  }

  // Connects the server's end and waits until the channel has accepted it.
  Fd acceptedPeer(const char* from = nullptr) {
    const std::size_t accepts = countRouted(plat::FdAccept);
    Fd peer = connectPeer(channel.port, from);
    EXPECT_GE(peer.get(), 0);
    pumpUntil([&] { return countRouted(plat::FdAccept) > accepts; }, "accept");
    return peer;
  }

  void waitForRead() {
    const std::size_t reads = countRouted(plat::FdRead);
    pumpUntil([&] { return countRouted(plat::FdRead) > reads; }, "read notification");
  }

  // Everything queued so far has been handled once a marker posted now has.
  void drainQueue() {
    plat::defer(life, [this] { told(QueueMarker); });
    pumpUntil([&] { return !clientEvents.empty() && clientEvents.back() == QueueMarker; }, "marker");
    clientEvents.pop_back();
  }

  void waitForDataClosed(std::size_t count = 1) {
    pumpUntil([&] { return dataClosedCount() >= count; }, "the data close");
  }

  // One whole transfer: accepted, armed, `pieces` sent one after the other,
  // each received before the next is sent, then the server closes.
  std::vector<std::string> transfer(const std::vector<std::string>& pieces) {
    lines.clear();
    const std::size_t closedBefore = dataClosedCount();
    channel.expectConnection();
    Fd peer = acceptedPeer();
    EXPECT_EQ(channel.armReceive(KindUnix), 1);
    for (const std::string& piece : pieces) {
      sendAll(peer, piece);
      waitForRead();
    }
    peer.reset();
    waitForDataClosed(closedBefore + 1);
    EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
    return lines;
  }

  std::string trace() const { return readFile(tracePath); }

  static inline DataChannelTest* current = nullptr;

  plat::CallTarget life;
  DataChannel channel;
  plat::Hwnd window = plat::NullWindow;
  std::string tracePath;
  int ticks = 0;
  plat::Message scratch;
  std::vector<std::string> lines;
  std::vector<Routed> routed;
  std::vector<unsigned> clientEvents;
};

// ---------------------------------------------------------------- listener

TEST_F(DataChannelTest, ListenerTakesAFreePortFrom13397Up) {
  // Hold two free ports in a row, as another program would: the listener
  // never takes either (tests running beside this one hold ports too).
  std::vector<Fd> held;
  for (unsigned p = FirstDataPort; p <= 65535 && held.size() < 2; ++p) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(p));
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      held.push_back(std::move(s));
    } else {
      held.clear();  // another program holds it: find two free in a row further up
    }
  }
  ASSERT_EQ(held.size(), 2u);
  sockaddr_in last{};
  socklen_t length = sizeof last;
  ::getsockname(held.back().get(), reinterpret_cast<sockaddr*>(&last), &length);

  openChannel();
  // Tests beside this one take and free ports from 13397 up as well, so a
  // port below the held ones may be free again by now; a held one never is.
  EXPECT_GE(channel.port, FirstDataPort);
  EXPECT_NE(channel.port, ntohs(last.sin_port));
  EXPECT_NE(channel.port, ntohs(last.sin_port) - 1);
  plat::NetAddress bound;
  ASSERT_EQ(plat::sockName(channel.listenSocket, bound), 0);
  EXPECT_EQ(bound.port(), channel.port);
  EXPECT_EQ(bound.ipv4NetOrder(), htonl(INADDR_ANY));
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_EQ(channel.flags & DataChannel::ReceiveArmed, 0);
}

// The search starts at a random port, so runs one after the other listen on
// other ports: a server's session of a killed run cannot connect to the next.
TEST(DataChannelPorts, EachListenerStartsItsSearchElsewhere) {
  plat::resetPlatform();
  std::set<unsigned> ports;
  for (int i = 0; i < 6; ++i) {
    DataChannel c;
    ASSERT_EQ(c.init(nullptr, nullptr, nullptr), 1);
    EXPECT_GE(c.port, FirstDataPort);
    ports.insert(c.port);
    plat::closeSocket(c.listenSocket);
  }
  EXPECT_GE(ports.size(), 4u);
  plat::resetPlatform();
}

// Every port from 13397 up taken: only done in a network namespace of the
// test's own, so no other program on the machine is disturbed. The ports are
// held in batches by helper processes, as the descriptor limit is lower than
// their number; a helper ends when the pipe's write end goes with the child.
TEST_F(DataChannelTest, NoFreePortFailsWithBindError) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
    int holdUntilExit[2];
    if (::pipe(holdUntilExit) != 0) ::_exit(78);
    constexpr unsigned Batch = 5000;
    std::vector<int> batch;
    for (unsigned p = FirstDataPort; p <= 65535; ++p) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(p));
      if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(78);
      batch.push_back(s);
      if (batch.size() == Batch) {
        const pid_t holder = ::fork();
        if (holder < 0) ::_exit(78);
        if (holder == 0) {
          ::close(holdUntilExit[1]);
          char byte;
          while (::read(holdUntilExit[0], &byte, 1) != 0) {
          }
          ::_exit(0);
        }
        for (int held : batch) ::close(held);
        batch.clear();
      }
    }
    DataChannel c;
    const int result = c.init(this, &life, this);
    ::_exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "init did not fail";
  EXPECT_NE(trace().find("bind error: "s + std::to_string(EADDRINUSE)), std::string::npos) << trace();
}

// ------------------------------------------------------- states of a transfer

TEST_F(DataChannelTest, ConnectionBeforeArmWaitsUnreadThenArmReadsIt) {
  openChannel();
  Fd peer = acceptedPeer();
  EXPECT_NE(channel.dataSocket, plat::InvalidSocket);
  // A connection alone is no progress for the timeout: a server may connect
  // and then refuse the listing for ever. Its bytes are.
  EXPECT_FALSE(channel.progressed);
  sendAll(peer, "first\r\nsecond\r\n");
  waitForRead();
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(channel.lineReader.recvLength, 0);
  EXPECT_TRUE(clientEvents.empty());

  ASSERT_EQ(channel.armReceive(KindWindowsNT), 1);
  EXPECT_EQ(channel.serverKind, KindWindowsNT);
  EXPECT_EQ(lines, (std::vector<std::string>{"first\r", "second\r"}));

  sendAll(peer, "third\r\n");
  waitForRead();
  EXPECT_EQ(lines.back(), "third\r");
  EXPECT_TRUE(channel.progressed);
  peer.reset();
  waitForDataClosed();
  EXPECT_EQ(dataClosedCount(), 1u);
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_EQ(channel.flags & DataChannel::ReceiveArmed, 0);
  EXPECT_FALSE(stopped());
}

TEST_F(DataChannelTest, ArmBeforeConnectionStartsReaderAtAccept) {
  openChannel();
  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_TRUE(clientEvents.empty());
  Fd peer = connectPeer(channel.port);
  sendAll(peer, "drwxr-xr-x 2 u g 512 Jan 1 2000 pub\r\n");
  pumpUntil([&] { return !lines.empty(); }, "the line");
  EXPECT_EQ(lines, (std::vector<std::string>{"drwxr-xr-x 2 u g 512 Jan 1 2000 pub\r"}));
  peer.reset();
  waitForDataClosed();
  EXPECT_FALSE(stopped());
}

// The server sends the whole listing and closes before the reply 150 has been
// handled: the arm still gets every line, and the end is seen once.
TEST_F(DataChannelTest, CloseBeforeArmLosesNothing) {
  openChannel();
  std::string listing;
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back("-rw-r--r-- 1 u g " + std::to_string(i) + " Jan 1 2000 file" + std::to_string(i));
    listing += expected.back() + "\r\n";
    expected.back() += "\r";
  }
  Fd peer = acceptedPeer();
  sendAll(peer, listing);
  peer.reset();
  waitForRead();
  EXPECT_TRUE(clientEvents.empty()) << "the end came before the data was read";

  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  waitForDataClosed();
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(dataClosedCount(), 1u);
  EXPECT_EQ(occurrences(trace(), "Closing recv for 0"), 1u) << trace();
}

// An empty listing closed before the arm ends the connection without data;
// the end, told by the platform with no receive to meet it, is traced all
// the same.
TEST_F(DataChannelTest, EmptyConnectionClosedBeforeArm) {
  openChannel();
  Fd peer = acceptedPeer();
  peer.reset();
  waitForDataClosed();
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(stopped());
  EXPECT_EQ(occurrences(trace(), "Closing recv for 0"), 1u) << trace();
}

TEST_F(DataChannelTest, BothCloseSignalsGiveOneDataClosed) {
  openChannel();
  Fd peer = acceptedPeer();
  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  const plat::Socket s = channel.dataSocket;
  // The reader's end of data and the platform's close, in both orders: the
  // reader tells its end as the platform tells a close.
  plat::defer(life, [this, s] { socketClosed(s, 0); });
  plat::defer(life, [this, s] { socketClosed(s, 0); });
  pumpUntil([&] { return countRouted(plat::FdClose) >= 2; }, "both close signals");
  drainQueue();
  EXPECT_EQ(dataClosedCount(), 1u);

  channel.expectConnection();
  Fd second = acceptedPeer();
  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  const plat::Socket s2 = channel.dataSocket;
  plat::defer(life, [this, s2] { socketClosed(s2, 0); });
  plat::defer(life, [this, s2] { socketClosed(s2, 0); });
  pumpUntil([&] { return countRouted(plat::FdClose) >= 4; }, "both close signals");
  drainQueue();
  EXPECT_EQ(dataClosedCount(), 2u);
  EXPECT_FALSE(stopped());
  // Each connection's end is traced once, whichever signal came first.
  EXPECT_EQ(occurrences(trace(), "Closing recv for 0"), 2u) << trace();
}

// A second arm while lines are being read (a stale arm, then the reply 150)
// keeps the part of a line already received.
TEST_F(DataChannelTest, ArmWhileReceivingKeepsPartialLine) {
  openChannel();
  Fd peer = acceptedPeer();
  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  sendAll(peer, "one\ntw");
  waitForRead();
  ASSERT_EQ(channel.armReceive(KindUnixBsd), 1);
  EXPECT_EQ(channel.serverKind, KindUnixBsd);
  sendAll(peer, "o\n");
  peer.reset();
  waitForDataClosed();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

// The close is abortive: a server still reading its end sees a reset, not an
// orderly end.
TEST_F(DataChannelTest, DataSocketClosedAbortively) {
  openChannel();
  Fd peer = acceptedPeer();
  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  ASSERT_EQ(::shutdown(peer.get(), SHUT_WR), 0);
  waitForDataClosed();
  char byte;
  EXPECT_EQ(::recv(peer.get(), &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

// ----------------------------------------------------------- line splitting

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> expected;
};

const std::vector<SplitCase> SplitCases = {
    // However the close is told (the receive meets it, or the platform
    // does after the last bytes were taken), the last line is whole there.
    {"cr kept, empty line handed over, last line without feed taken at the close",
     "drwxr-xr-x 2 u g 512 Jan 1 pub\r\n\n-rw-r--r-- 1 u g 7 Jan 1 a\nno feed",
     {"drwxr-xr-x 2 u g 512 Jan 1 pub\r", "", "-rw-r--r-- 1 u g 7 Jan 1 a", "no feed"}},
    {"carriage return alone does not end a line", "a\rb\r\n\r\n", {"a\rb\r", "\r"}},
    // A NUL is a byte of its line, handed on with the rest (a name cut at
    // it would be another entry's), and the line feeds after it end lines.
    {"nul byte", "a\0b\nc\n"s, {"a\0b"s, "c"}},
    // A name that ends in a line feed, sent as it is: the line feed right
    // before the line's CR LF is the name's, never an end of its own.
    {"name ending in a line feed", "d notes\n\r\nd plain\r\n", {"d notes\n\r", "d plain\r"}},
    {"line feeds alone still end lines", "one\ntwo\n\nthree\n", {"one", "two", "", "three"}},
    {"an empty line before a CR LF one", "one\n\n\r\n", {"one", "", "\r"}},
    {"a line feed alone at the very end", "d notes\n", {"d notes"}},
};

TEST_F(DataChannelTest, LinesAreTheSameHoweverTheBytesArrive) {
  openChannel();
  for (const SplitCase& c : SplitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transfer({c.bytes}), c.expected) << "in one piece";
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(transfer({c.bytes.substr(0, cut), c.bytes.substr(cut)}), c.expected);
    }
    std::vector<std::string> bytewise;
    for (char b : c.bytes) bytewise.emplace_back(1, b);
    EXPECT_EQ(transfer(bytewise), c.expected) << "one byte at a time";
  }
  EXPECT_FALSE(stopped());
}

// recvBuffer holds at most 9999 bytes: a line of 9998 bytes and its feed
// fits, anything longer is dropped up to its feed and reading goes on.
TEST_F(DataChannelTest, OverlongLineDroppedAndNextLineRead) {
  struct Case {
    std::size_t length;
    bool kept;
  };
  const Case cases[] = {{9998, true}, {9999, false}, {10000, false}, {25000, false}};
  openChannel();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::remove(tracePath.c_str());
    const std::string longLine(c.length, 'x');
    const std::string bytes = "before\n" + longLine + "\nafter\n";
    std::vector<std::string> expected{"before"};
    if (c.kept) expected.push_back(longLine);
    expected.push_back("after");
    EXPECT_EQ(transfer({bytes}), expected);
    EXPECT_EQ(occurrences(trace(), "Listing line too long, dropped"), c.kept ? 0u : 1u);
  }
  // Over-long and cut across receives, the line feed in a later one.
  EXPECT_EQ(transfer({std::string(12000, 'y'), std::string(3000, 'y'), "\nnext\n"}),
            (std::vector<std::string>{"next"}));
  // Over-long after a NUL: the area still drains.
  EXPECT_EQ(transfer({"z\0"s + std::string(15000, 'z') + "\nlast\n"}), (std::vector<std::string>{"last"}));
  EXPECT_FALSE(stopped());
}

// ---------------------------------------------------- connections refused

TEST_F(DataChannelTest, ConnectionFromForeignAddressRefused) {
  openChannel();
  ASSERT_TRUE(plat::NetAddress::fromText("127.0.0.1", 0, channel.expectedPeer));
  Fd peer = acceptedPeer();
  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  const plat::Socket under = channel.dataSocket;
  sendAll(peer, "one\n");
  waitForRead();

  Fd foreign = acceptedPeer("127.0.0.2");
  EXPECT_EQ(channel.dataSocket, under);
  EXPECT_TRUE(closedByChannel(foreign));
  EXPECT_NE(trace().find("Refused data connection from 127.0.0.2"), std::string::npos) << trace();
  EXPECT_TRUE(clientEvents.empty());
  // Not from the server's address: it could not be the server's, so it does
  // not spoil the attempt.
  EXPECT_FALSE(channel.secondConnectionCame());

  sendAll(peer, "two\n");
  waitForRead();
  peer.reset();
  waitForDataClosed();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(dataClosedCount(), 1u);
  EXPECT_FALSE(stopped());

  // Refused while idle too: the state stays Idle and nothing is counted.
  Fd idleForeign = acceptedPeer("127.0.0.2");
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_EQ(dataClosedCount(), 1u);
}

// The server opens one connection per LIST; a second one from it while the
// first is open is refused and the first goes on, but the attempt is told
// that either may have been another local process's.
TEST_F(DataChannelTest, SecondConnectionWhileOneIsOpenRefused) {
  openChannel();
  ASSERT_TRUE(plat::NetAddress::fromText("127.0.0.1", 0, channel.expectedPeer));
  Fd peer = acceptedPeer();
  const plat::Socket first = channel.dataSocket;
  EXPECT_FALSE(channel.secondConnectionCame());
  Fd second = acceptedPeer();
  EXPECT_EQ(channel.dataSocket, first);
  EXPECT_TRUE(closedByChannel(second));
  EXPECT_TRUE(channel.secondConnectionCame());

  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  sendAll(peer, "kept\n");
  peer.reset();
  waitForDataClosed();
  EXPECT_EQ(lines, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(dataClosedCount(), 1u);
  EXPECT_FALSE(stopped());
}

// A server that connects at PORT and then refuses the LIST leaves its
// connection waiting at the listener; before the next PORT it is refused, so
// the next attempt's connection is the one that carries the listing.
TEST_F(DataChannelTest, ConnectionsWaitingBeforePortAreRefused) {
  openChannel();
  ASSERT_TRUE(plat::NetAddress::fromText("127.0.0.1", 0, channel.expectedPeer));
  Fd stale = connectPeer(channel.port, nullptr);
  ASSERT_GE(stale.get(), 0);
  channel.expectConnection();
  EXPECT_TRUE(closedByChannel(stale));
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_NE(trace().find("made before this PORT"), std::string::npos) << trace();
  // The accept notification queued for the stale connection finds nothing
  // and ends nothing; the next connection is the transfer's.
  drainQueue();
  EXPECT_FALSE(stopped());
  EXPECT_EQ(transfer({"fresh\n"}), (std::vector<std::string>{"fresh"}));
  EXPECT_FALSE(stopped());
}

// Between two attempts no PORT is open: a connection that comes then (a
// server's late answer to an attempt given up, or a session of a run that
// was killed) is refused once it is seen, and the next PORT's connection
// carries the listing.
TEST_F(DataChannelTest, ConnectionBetweenAttemptsIsRefused) {
  openChannel();
  ASSERT_TRUE(plat::NetAddress::fromText("127.0.0.1", 0, channel.expectedPeer));
  EXPECT_EQ(transfer({"first\n"}), (std::vector<std::string>{"first"}));
  Fd late = acceptedPeer();
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_TRUE(closedByChannel(late));
  // An attempt dropped after its PORT ends its wait as well; what came
  // before its PORT does not spoil it.
  channel.expectConnection();
  EXPECT_FALSE(channel.secondConnectionCame());
  channel.beginTransfer(2);
  Fd dropped = acceptedPeer();
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_TRUE(closedByChannel(dropped));
  EXPECT_EQ(transfer({"second\n"}), (std::vector<std::string>{"second"}));
  EXPECT_FALSE(stopped());
}

// -------------------------------------------------------------- failures

TEST_F(DataChannelTest, ResetByPeerMidListingEndsRun) {
  openChannel();
  Fd peer = acceptedPeer();
  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  sendAll(peer, "whole\npart");
  waitForRead();
  resetPeer(peer);
  pumpUntil([&] { return stopped(); }, "the run to end");
  EXPECT_EQ(lines, (std::vector<std::string>{"whole"}));
}

TEST_F(DataChannelTest, NotificationWithErrorEndsRunEvenWhenIdle) {
  openChannel();
  for (unsigned code : {plat::FdRead, plat::FdAccept, plat::FdClose}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(channel.socketEvent(7, code, ECONNRESET), 0);
  }
  EXPECT_NE(trace().find("[0007] Event: 32, Error: "), std::string::npos) << trace();
  EXPECT_NE(trace().find("ErrorByWin: " + std::to_string(ECONNRESET)), std::string::npos);
}

TEST_F(DataChannelTest, EventsWithoutConnectionIgnored) {
  openChannel();
  for (bool armed : {false, true}) {
    if (armed) {
      ASSERT_EQ(channel.armReceive(KindUnix), 1);
    }
    const unsigned codes[] = {plat::FdRead, plat::FdWrite, plat::FdClose, plat::FdConnect};
    for (unsigned code : codes) {
      EXPECT_EQ(channel.socketEvent(9, code, 0), 1);
    }
    EXPECT_TRUE(clientEvents.empty());
    EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  }
}

TEST_F(DataChannelTest, AcceptWithoutConnectionEndsRun) {
  openChannel();
  EXPECT_EQ(channel.socketEvent(channel.listenSocket, plat::FdAccept, 0), 0);
  EXPECT_NE(trace().find("Socket Accept=ffff"), std::string::npos) << trace();
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
}

// The reader on something that is not a socket: the receive error is traced,
// shown and ends the run.
TEST_F(DataChannelTest, ReceiveErrorEndsRun) {
  Fd notSocket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_GE(notSocket.get(), 0);
  DataLineReader reader;
  reader.attach(nullptr, nullptr, nullptr, notSocket.get());
  EXPECT_EQ(reader.readAvailable(), 1) << "read while not reading";
  EXPECT_EQ(reader.beginData(), 0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "[%.4hx] Error(recv): %d",
                static_cast<unsigned short>(notSocket.get()), ENOTSOCK);
  EXPECT_NE(trace().find(expected), std::string::npos) << trace();
}

}  // namespace

// ---------------------------------------------------------------- TLS

namespace {

// Another process connects to the listener first and speaks TLS with a
// certificate that passes the check (the worst case: it holds the server's
// key), but it cannot resume the control connection's session: refused,
// and none of its lines reach the listing.
TEST_F(DataChannelTest, TlsConnectionThatDoesNotResumeTheSessionRefused) {
  // The impostor writes into a connection the channel has reset.
  std::signal(SIGPIPE, SIG_IGN);
  const auto& certs = fixture::TestCertificates::shared();
  fixture::TlsTestServer control({.certificate = certs.certificate(fixture::Cert::Leaf),
                                  .key = certs.key(fixture::Cert::Leaf),
                                  .send = "220 hello\r\n"});
  std::string problem;
  plat::TlsSettings settings;
  settings.verify = plat::TlsVerify::CaFile;
  settings.caFile = certs.certificate(fixture::Cert::Authority);
  const auto context = plat::TlsContext::create(settings, problem);
  ASSERT_TRUE(context) << problem;
  fixture::UniqueFd controlFd = fixture::connectLoopback(control.port());
  plat::TlsEndpoint controlTls(*context, controlFd.get(), "127.0.0.1");
  ASSERT_EQ(fixture::driveTls(controlFd.get(), [&] { return controlTls.handshake(); }), plat::TlsResult::Done);
  char greeting[64];
  std::size_t got = 0;
  ASSERT_EQ(fixture::driveTls(controlFd.get(), [&] { return controlTls.read(greeting, sizeof greeting, got); }),
            plat::TlsResult::Done);
  ASSERT_TRUE(controlTls.session()) << "the server gave a session to resume";

  openChannel();
  channel.tlsContext = context.get();
  channel.controlTls = &controlTls;
  channel.tlsHost = "127.0.0.1";
  ASSERT_EQ(channel.armReceive(KindUnix), 1);

  std::thread impostor([&] {
    Fd fd = connectPeer(channel.port);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> own(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate_chain_file(own.get(), certs.certificate(fixture::Cert::Leaf).c_str());
    SSL_CTX_use_PrivateKey_file(own.get(), certs.key(fixture::Cert::Leaf).c_str(), SSL_FILETYPE_PEM);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(own.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd.get());
    if (SSL_accept(ssl.get()) == 1) {
      const std::string line = "-rw-r--r--   1 ftp ftp 1 Jan 15  2024 planted\r\n";
      SSL_write(ssl.get(), line.data(), static_cast<int>(line.size()));
    }
  });
  pumpUntil([&] { return trace().find("Refused data connection: it did not resume") != std::string::npos; },
            "the refusal");
  impostor.join();
  drainQueue();
  EXPECT_EQ(channel.dataSocket, plat::InvalidSocket);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(dataClosedCount(), 0u);
  EXPECT_FALSE(stopped());
}

// Another process connects first and answers the client's TLS in the clear.
// The server's connection, which came after it, waits at the listener
// meanwhile: once the first is refused it is taken, secured and read, in the
// same transfer.
TEST_F(DataChannelTest, TlsConnectionThatFailsItsHandshakeGivesWayToTheNext) {
  std::signal(SIGPIPE, SIG_IGN);
  const auto& certs = fixture::TestCertificates::shared();
  std::string problem;
  plat::TlsSettings settings;
  settings.verify = plat::TlsVerify::CaFile;
  settings.caFile = certs.certificate(fixture::Cert::Authority);
  const auto context = plat::TlsContext::create(settings, problem);
  ASSERT_TRUE(context) << problem;
  openChannel();
  ASSERT_TRUE(plat::NetAddress::fromText("127.0.0.1", 0, channel.expectedPeer));
  channel.tlsContext = context.get();
  channel.tlsHost = "127.0.0.1";  // no control session here: the certificate alone is checked

  Fd racer = acceptedPeer();
  const std::size_t accepts = countRouted(plat::FdAccept);
  Fd server = connectPeer(channel.port);
  ASSERT_GE(server.get(), 0);
  pumpUntil([&] { return countRouted(plat::FdAccept) > accepts; }, "the server's connection told");
  std::thread serverSide([&] {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> own(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate_chain_file(own.get(), certs.certificate(fixture::Cert::Leaf).c_str());
    SSL_CTX_use_PrivateKey_file(own.get(), certs.key(fixture::Cert::Leaf).c_str(), SSL_FILETYPE_PEM);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(own.get()), SSL_free);
    SSL_set_fd(ssl.get(), server.get());
    if (SSL_accept(ssl.get()) != 1) return;
    const std::string line = "the server's line\r\n";
    SSL_write(ssl.get(), line.data(), static_cast<int>(line.size()));
    SSL_shutdown(ssl.get());
  });

  ASSERT_EQ(channel.armReceive(KindUnix), 1);
  char hello[512];
  EXPECT_GT(::recv(racer.get(), hello, sizeof hello, 0), 0) << "the client's TLS starts on the first connection";
  sendAll(racer, "-rw-r--r--   1 ftp ftp 1 Jan 15  2024 planted\r\n");
  pumpUntil([&] { return !lines.empty(); }, "the server's line");
  serverSide.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"the server's line\r"}));
  EXPECT_NE(trace().find("Refused data connection: TLS handshake: wrong version number"), std::string::npos)
      << trace();
  EXPECT_TRUE(closedByChannel(racer));
  EXPECT_FALSE(stopped());
}

}  // namespace
