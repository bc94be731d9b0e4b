// Socket notifications on real loopback connections: each notification is
// posted once and re-enabled only by the call that consumes it, FdClose
// waits for every byte sent before the close, errors ride in the high bits.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/socket_notify.h"
#include "platform/window.h"
#include "platform_fixture.h"

namespace plat::testing {
namespace {

// The far end of a connection: plain blocking descriptors, no layer.
struct Fd {
  // A value of -1 means no descriptor is held. The destructor, reset and the moves all rely on it,
  // so close is not called on an empty Fd.
  int fd = -1;
  Fd() = default;
  explicit Fd(int d) : fd(d) {}
  // The source is set to -1, so one owner remains and the descriptor is closed once.
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // The swap hands the old descriptor to the source, which closes it when it dies. In
  // connectToPeer the source is a temporary, so that happens at the end of the statement.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Tests call this to end the connection at a chosen moment. Setting -1 afterwards keeps the
  // destructor from closing the number again, when it may already belong to another descriptor.
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A socket of the layer, closed through the layer.
struct LayerSocket {
  Socket s = InvalidSocket;
  LayerSocket() = default;
  explicit LayerSocket(Socket v) : s(v) {}
  LayerSocket(LayerSocket&& o) noexcept : s(o.s) { o.s = InvalidSocket; }
  // Swapping works as in Fd: whatever this object held is closed through the layer when the source
  // dies. If it held InvalidSocket, nothing is closed.
  LayerSocket& operator=(LayerSocket&& o) noexcept {
    std::swap(s, o.s);
    return *this;
  }
  ~LayerSocket() {
    if (s != InvalidSocket) closeSocket(s);
  }
};

// The same address as the layer takes it.
NetAddress layerLoopback(std::uint16_t port) { return NetAddress::ipv4(htonl(INADDR_LOOPBACK), port); }

// Takes the port in host order and converts it. Port 0 lets the kernel pick a free one on bind,
// which portOf then reads back.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Returns the local port in host order, ready to pass to loopback or layerLoopback.
std::uint16_t portOf(int fd) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// Once this is listening, the kernel completes handshakes on its own, up to the backlog. A connect
// can therefore succeed before anyone calls accept.
Fd peerListener() {
  Fd l(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = loopback(0);
  EXPECT_EQ(::bind(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(l.fd, 8), 0);
  return l;
}

// This blocking connect returns when the kernel has finished the handshake, so it may run on the
// same thread as the loop although the listener has not accepted yet.
Fd peerConnect(std::uint16_t port) {
  Fd c(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = loopback(port);
  EXPECT_EQ(::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return c;
}

// MSG_NOSIGNAL turns a send on a broken connection into an error instead of a SIGPIPE that would
// end the test program. The ASSERT leaves this helper only; the calling test goes on.
void peerSend(const Fd& peer, std::string_view bytes) {
  ASSERT_EQ(::send(peer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// A close that sends RST instead of FIN.
void peerReset(Fd& peer) {
  // Lingering switched on with a time of zero makes close drop the connection at once, which is
  // what produces the RST.
  linger hard{1, 0};
  ::setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  peer.reset();
}

constexpr long AllEvents = FdRead | FdWrite | FdAccept | FdConnect | FdClose;

// Tests read the recorded messages back through events, count and countAll. A notification carries
// its socket in wParam, and its event code and error in lParam, which selectEvent and selectError
// take apart.
class Notifications : public RecordingWindow {
 protected:
  std::uint32_t socketMessage = 0;

  void SetUp() override {
    RecordingWindow::SetUp();
    socketMessage = registerWindowMessage("torvane-test-socket");
  }

  // Keeps the order of arrival. Callers index the result with [0], so they first wait until count
  // shows that the notification is there.
  std::vector<Seen> events(Socket s, unsigned code) const {
    std::vector<Seen> out;
    for (const Seen& e : seenOf(socketMessage))
      if (e.wParam == static_cast<WParam>(s) && selectEvent(e.lParam) == code) out.push_back(e);
    return out;
  }
  std::size_t count(Socket s, unsigned code) const { return events(s, code).size(); }
  // Counts whatever the event code is, by adding each comparison as 0 or 1. A test that expects a
  // total of 2 thus also catches a kind of notification it did not name.
  std::size_t countAll(Socket s) const {
    std::size_t n = 0;
    for (const Seen& e : seenOf(socketMessage)) n += e.wParam == static_cast<WParam>(s);
    return n;
  }

  // Members are destroyed in reverse order, so the peer's descriptor closes before the layer's
  // socket does.
  struct Connection {
    LayerSocket layer;
    Fd peer;
  };
  // The layer connects the way the client does: select first, then a
  // non-blocking connect whose outcome arrives as FdConnect.
  Connection connectToPeer(long mask = AllEvents) {
    // The listener is closed when this function returns; the connection already accepted from it
    // is not affected.
    Fd listener = peerListener();
    Connection c;
    c.layer = LayerSocket(openStreamSocket());
    EXPECT_NE(c.layer.s, InvalidSocket);
    EXPECT_EQ(asyncSelect(c.layer.s, window, socketMessage, mask), 0);
    // Even on loopback the connect has to report ErrWouldBlock, because the result is delivered as
    // a notification and not by the return value.
    EXPECT_EQ(sockConnect(c.layer.s, layerLoopback(portOf(listener.fd))), SocketError);
    EXPECT_EQ(lastError(), ErrWouldBlock);
    // A blocking accept is fine here without running the loop, since the kernel completes the
    // handshake by itself.
    c.peer = Fd(::accept(listener.fd, nullptr, nullptr));
    EXPECT_GE(c.peer.fd, 0);
    Socket s = c.layer.s;
    // Without FdConnect in the mask no such message is due and the wait would run out. On return
    // the connect has been reported, but the first FdWrite may still be to come, so tests that
    // need it wait for it themselves.
    if (mask & FdConnect) {
      EXPECT_TRUE(pumpUntil([&] { return count(s, FdConnect) == 1; }));
    }
    return c;
  }
};

TEST_F(Notifications, ConnectIsReportedOnceWithoutErrorThenOneWrite) {
  Connection c = connectToPeer();
  ASSERT_TRUE(pumpUntil([&] { return count(c.layer.s, FdWrite) == 1; }));
  // The wait above ends as soon as the count reaches 1. Running the loop a little longer gives a
  // surplus notification the chance to arrive before the counts are checked.
  settle();
  EXPECT_EQ(selectError(events(c.layer.s, FdConnect)[0].lParam), 0u);
  EXPECT_EQ(count(c.layer.s, FdConnect), 1u);
  EXPECT_EQ(count(c.layer.s, FdWrite), 1u);
  EXPECT_EQ(countAll(c.layer.s), 2u) << "nothing else while the peer is silent";
  const std::vector<Seen> all = seenOf(socketMessage);
  EXPECT_EQ(selectEvent(all[0].lParam), static_cast<unsigned>(FdConnect)) << "connect comes first";
}

TEST_F(Notifications, RefusedConnectCarriesItsErrorAndNothingElse) {
  // The descriptor stays open for the whole test, which keeps the port reserved so that no other
  // program can start listening on it.
  Fd closedPort(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a = loopback(0);
  ASSERT_EQ(::bind(closedPort.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::uint16_t port = portOf(closedPort.fd);  // bound, never listening: refuses
  LayerSocket s(openStreamSocket());
  ASSERT_EQ(asyncSelect(s.s, window, socketMessage, AllEvents), 0);
  ASSERT_EQ(sockConnect(s.s, layerLoopback(port)), SocketError);
  ASSERT_EQ(lastError(), ErrWouldBlock);
  ASSERT_TRUE(pumpUntil([&] { return count(s.s, FdConnect) == 1; }));
  settle();
  EXPECT_EQ(selectError(events(s.s, FdConnect)[0].lParam), static_cast<unsigned>(ECONNREFUSED));
  // A total of 1 rules out an FdWrite or FdClose following the failed connect.
  EXPECT_EQ(countAll(s.s), 1u);
}

TEST_F(Notifications, ReadIsPostedOnceUntilTheProgramReceives) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  peerSend(c.peer, "abc");
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == 1; }));
  peerSend(c.peer, "def");
  settle();
  EXPECT_EQ(count(s, FdRead), 1u) << "more data, still unread: no second FdRead";

  char one;
  // Six bytes have come in two sends. Taking one leaves five and re-enables FdRead, and as the
  // socket is still readable the second notification is due at once.
  ASSERT_EQ(sockRecv(s, &one, 1), 1);
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == 2; })) << "data is left after the recv";

  char rest[16];
  ASSERT_EQ(sockRecv(s, rest, sizeof rest), 5);
  settle();
  EXPECT_EQ(count(s, FdRead), 2u) << "everything read: nothing more to report";
  // The peer is still open, so an empty socket gives ErrWouldBlock and not the 0 that marks the
  // end of the stream.
  EXPECT_EQ(sockRecv(s, rest, sizeof rest), SocketError);
  EXPECT_EQ(lastError(), ErrWouldBlock);
  EXPECT_EQ(count(s, FdClose), 0u);
}

// A layer above the socket (TLS) holds bytes of its own: while it says so,
// every one of its reads is followed by an FdRead although the socket is
// empty, and the peer's close is held back until nothing waits above.
TEST_F(Notifications, BytesWaitingAboveTheSocketAreReadableAndHoldTheClose) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  peerSend(c.peer, "record");
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == 1; }));
  char all[16];
  ASSERT_EQ(sockRecv(s, all, sizeof all), 6);  // the layer takes the whole record
  c.peer.reset();                              // and the peer has ended

  // The call stands for a read made by the layer above: it re-enables FdRead, and true makes the
  // notification due although the kernel has no bytes left.
  sockBufferedRead(s, true);  // part of it is still waiting, decrypted
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == 2; }));
  settle();
  EXPECT_EQ(count(s, FdRead), 2u) << "one FdRead per read of the layer, no spinning";
  EXPECT_EQ(count(s, FdClose), 0u) << "the close waits for the bytes above the socket";

  sockBufferedRead(s, true);
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == 3; }));
  EXPECT_EQ(count(s, FdClose), 0u);

  // With false nothing is left to report as readable, so FdRead stays at 3 and the end of the
  // stream, pending since the peer's reset, can be delivered as FdClose.
  sockBufferedRead(s, false);  // the last of it read
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdClose) == 1; }));
  settle();
  EXPECT_EQ(count(s, FdRead), 3u);
  EXPECT_EQ(selectError(events(s, FdClose)[0].lParam), 0u);
}

TEST_F(Notifications, BufferedReadOfAnUnselectedSocketPostsNothing) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  // A new asyncSelect replaces the mask from connectToPeer, which had included FdRead.
  ASSERT_EQ(asyncSelect(s, window, socketMessage, FdWrite | FdClose), 0);  // no FdRead asked for
  const std::size_t before = countAll(s);
  sockBufferedRead(s, true);
  sockBufferedRead(InvalidSocket, true);  // not a socket of the layer: ignored
  settle();
  EXPECT_EQ(count(s, FdRead), 0u);
  EXPECT_LE(countAll(s), before + 1) << "at most the FdWrite a new selection owes";
}

TEST_F(Notifications, WriteComesAgainOnlyAfterASendThatWouldHaveBlocked) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdWrite) == 1; }));
  ASSERT_EQ(sockSend(s, "USER x\r\n", 8), 8);
  settle();
  EXPECT_EQ(count(s, FdWrite), 1u) << "a send that went out does not re-enable FdWrite";

  // Small buffers on both sides make the send loop below reach ErrWouldBlock after little data.
  int small = 4096;
  sockSetOption(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(c.peer.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string block(4096, 'x');
  long sent;
  std::size_t total = 0;
  while ((sent = sockSend(s, block.data(), block.size())) > 0) total += sent;
  ASSERT_EQ(lastError(), ErrWouldBlock);
  settle(std::chrono::milliseconds(50));
  EXPECT_EQ(count(s, FdWrite), 1u) << "the peer has not read yet";

  std::size_t drained = 0;
  // The peer's descriptor is a blocking one, so MSG_DONTWAIT is needed: without it recv would hang
  // this single thread once the data ran out.
  auto drain = [&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(c.peer.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) drained += n;
  };
  // Draining belongs inside the condition, because bytes still queued on the sending side arrive
  // only after the peer has made room. One drain before the wait might not free enough.
  ASSERT_TRUE(pumpUntil([&] {
    drain();
    return count(s, FdWrite) == 2;
  }));
  settle();
  drain();
  EXPECT_EQ(count(s, FdWrite), 2u) << "once per blocked send";
  EXPECT_GT(total, 0u);
}

// Works because a Socket of the layer is the descriptor number itself. The starting value of -1
// cannot be mistaken for an option that is off or on.
int tcpOption(Socket s, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(s, IPPROTO_TCP, name, &value, &length), 0);
  return value;
}

#ifdef TCP_QUICKACK
// A server that writes its reply in two pieces with Nagle on sends the
// second only once the first is acknowledged: each read must leave the
// control connection asking for quick acknowledgements by the time the loop
// waits, although the kernel drops them again once we answer.
TEST_F(Notifications, PromptAcksAreAskedForAgainAfterEveryRead) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  setPromptAcks(s);
  EXPECT_EQ(tcpOption(s, TCP_NODELAY), 1) << "commands go out without waiting for an acknowledgement";
  for (std::size_t reply = 1; reply <= 3; ++reply) {
    // Switching the option off in each round means that a 1 found at the end of the round was set
    // by the layer during it, not left over from the round before.
    const int off = 0;
    ASSERT_EQ(::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);  // as after a command sent
    peerSend(c.peer, "150 here\r\n");
    ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == reply; }));
    char buffer[32];
    ASSERT_EQ(sockRecv(s, buffer, sizeof buffer), 10);
    // The option is checked only after the loop has run, since the layer asks for it before
    // waiting and need not have done so when sockRecv returns.
    settle(std::chrono::milliseconds(20));
    EXPECT_EQ(tcpOption(s, TCP_QUICKACK), 1) << "after reply " << reply;
  }
}

// The kernel's TCP_INFO goes on past the part the C library declares;
// segments sent stand behind four 64-bit counters (Linux 4.2 and later).
struct TcpInfoWithSegments {
  tcp_info declared;
  std::uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
  std::uint32_t segmentsOut, segmentsIn;
};
// The four counters take 32 bytes, so the declared part must be 104 bytes for segmentsOut to start
// at 136. A C library with a longer tcp_info stops the build here instead of giving wrong counts.
static_assert(offsetof(TcpInfoWithSegments, segmentsOut) == 136, "the kernel's layout");

std::uint32_t segmentsSent(Socket s) {
  TcpInfoWithSegments info{};
  // getsockopt lowers the length to what the kernel filled in. Reaching the offset of segmentsIn
  // means segmentsOut was written in full.
  socklen_t length = sizeof info;
  EXPECT_EQ(::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
  EXPECT_GE(length, offsetof(TcpInfoWithSegments, segmentsIn)) << "a kernel that counts segments";
  return info.segmentsOut;
}

// A reply answered before the loop waits is acknowledged by the answer: no
// acknowledgement of its own goes out (a system call and a packet for each
// directory). The kernel holds the acknowledgement back (as after a command
// sent), so only the answer's own segment leaves.
TEST_F(Notifications, AReadAnsweredBeforeTheWaitSendsNoAckOfItsOwn) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  setPromptAcks(s);
  for (std::size_t reply = 1; reply <= 3; ++reply) {
    const int off = 0;
    ASSERT_EQ(::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off), 0);
    peerSend(c.peer, "226 done\r\n");
    ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == reply; }));
    // Taken after the reply has arrived and before it is read, so the difference below covers just
    // the read, the answer and the wait.
    const std::uint32_t before = segmentsSent(s);
    char buffer[32];
    ASSERT_EQ(sockRecv(s, buffer, sizeof buffer), 10);
    ASSERT_EQ(sockSend(s, "LIST\r\n", 6), 6);
    settle(std::chrono::milliseconds(20));
    // One segment is the LIST command, which carries the acknowledgement with it. A separate
    // acknowledgement would make the difference 2.
    EXPECT_EQ(segmentsSent(s) - before, 1u) << "after reply " << reply;
  }
}
#endif

// The loop waits on the sockets and libuv's descriptor together: a socket
// that is ready at every wait must not keep its timers from firing. The
// peer's bytes are read a few at a time, so the socket stays readable until
// all have come; the timer must fire long before that.
TEST_F(Notifications, TimersFireWhileASocketKeepsTheLoopBusy) {
  Connection c = connectToPeer();
  const Socket s = c.layer.s;
  // 4 << 20 is 4194304 bytes, so with at most 64 per read it takes at least 65536 notifications to
  // empty the connection.
  constexpr std::size_t Total = 4 << 20, Piece = 64;
  // The sender needs its own thread: the data exceeds what the socket buffers are expected to
  // hold, and a blocking send on the loop's thread would wait for reads that could not happen.
  std::thread peer([&] {
    const std::string bytes(Total, 'x');
    std::size_t off = 0;
    while (off < Total) {
      const ssize_t n = ::send(c.peer.fd, bytes.data() + off, Total - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
  });
  std::size_t received = 0;
  // One small read for each FdRead leaves data behind and re-enables the notification, which keeps
  // the socket ready at wait after wait.
  hook = [&](Hwnd, std::uint32_t m, WParam, LParam l) -> std::optional<LResult> {
    if (m == socketMessage && selectEvent(l) == FdRead) {
      char buffer[Piece];
      const long n = sockRecv(s, buffer, sizeof buffer);
      if (n > 0) received += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  };
  constexpr std::uintptr_t Tick = 0x71C;
  ASSERT_TRUE(setTimer(window, Tick, 30));
  const auto ticked = [&] {
    for (const Seen& t : seenOf(WmTimer))
      if (t.wParam == Tick) return true;
    return false;
  };
  const bool fired = pumpUntil(ticked, std::chrono::seconds(10));
  // Saved before the second wait reads the rest, as received goes on growing there.
  const std::size_t receivedAtTick = received;
  killTimer(window, Tick);
  ASSERT_TRUE(pumpUntil([&] { return received == Total; }, std::chrono::seconds(30)));
  peer.join();
  // The hook refers to locals of this test, so it is removed before they go out of scope.
  hook = nullptr;
  EXPECT_TRUE(fired);
  // The two bounds belong together: some data had been read, so the socket was already busy, and
  // some was still to come, so the timer did not wait for it to fall silent.
  EXPECT_GT(receivedAtTick, 0u);
  EXPECT_LT(receivedAtTick, Total) << "the timer waited until the socket had nothing left";
}

TEST_F(Notifications, AcceptIsPostedOnceUntilTheProgramAccepts) {
  // As the data listener does it: select before listen.
  LayerSocket listener(openStreamSocket());
  ASSERT_EQ(sockBind(listener.s, layerLoopback(0)), 0);
  ASSERT_EQ(asyncSelect(listener.s, window, socketMessage, FdRead | FdWrite | FdAccept | FdClose), 0);
  settle(std::chrono::milliseconds(50));
  EXPECT_EQ(countAll(listener.s), 0u) << "a socket that is not yet listening reports nothing";
  ASSERT_EQ(sockListen(listener.s, 5), 0);
  NetAddress at;
  ASSERT_EQ(sockName(listener.s, at), 0);

  // Both connections are complete and queued in the backlog before the loop runs, so the single
  // FdAccept below stands for two waiting peers.
  Fd first = peerConnect(at.port());
  Fd second = peerConnect(at.port());
  ASSERT_TRUE(pumpUntil([&] { return count(listener.s, FdAccept) == 1; }));
  settle();
  EXPECT_EQ(count(listener.s, FdAccept), 1u) << "two waiting, one notification";

  NetAddress peer;
  // Accepting takes one connection and re-enables FdAccept. The other is still queued, which
  // brings the second notification.
  LayerSocket a(sockAccept(listener.s, &peer));
  ASSERT_NE(a.s, InvalidSocket);
  EXPECT_EQ(peer.ipv4NetOrder(), htonl(INADDR_LOOPBACK));
  ASSERT_TRUE(pumpUntil([&] { return count(listener.s, FdAccept) == 2; }));
  LayerSocket b(sockAccept(listener.s, nullptr));
  ASSERT_NE(b.s, InvalidSocket);
  settle();
  EXPECT_EQ(count(listener.s, FdAccept), 2u);
  EXPECT_EQ(countAll(listener.s), 2u) << "a listener reports nothing but FdAccept";

  // With the queue empty, accept returns at once with ErrWouldBlock instead of waiting for a peer.
  ASSERT_EQ(sockAccept(listener.s, nullptr), InvalidSocket);
  EXPECT_EQ(lastError(), ErrWouldBlock);
}

TEST_F(Notifications, AcceptedSocketReportsItsOwnData) {
  LayerSocket listener(openStreamSocket());
  ASSERT_EQ(sockBind(listener.s, layerLoopback(0)), 0);
  ASSERT_EQ(asyncSelect(listener.s, window, socketMessage, FdRead | FdWrite | FdAccept | FdClose), 0);
  ASSERT_EQ(sockListen(listener.s, 5), 0);
  NetAddress at;
  sockName(listener.s, at);
  Fd peer = peerConnect(at.port());
  ASSERT_TRUE(pumpUntil([&] { return count(listener.s, FdAccept) == 1; }));
  LayerSocket data(sockAccept(listener.s, nullptr));
  // The accepted socket needs a selection of its own. Its mask differs from the listener's in
  // leaving out FdWrite, which the check further down relies on.
  ASSERT_EQ(asyncSelect(data.s, window, socketMessage, FdRead | FdAccept | FdClose), 0);
  peerSend(peer, "line\r\n");
  peer.reset();
  ASSERT_TRUE(pumpUntil([&] { return count(data.s, FdRead) == 1; }));
  char buffer[64];
  EXPECT_EQ(sockRecv(data.s, buffer, sizeof buffer), 6);
  ASSERT_TRUE(pumpUntil([&] { return count(data.s, FdClose) == 1; }));
  EXPECT_EQ(count(data.s, FdWrite), 0u) << "not selected on the data socket";
  EXPECT_EQ(count(listener.s, FdRead) + count(listener.s, FdClose), 0u);
}

// A peer that sends and closes at once must never lose its last bytes:
// FdClose comes once, and only after everything has been received.
struct SendAndClose {
  // Becomes part of the test's name through the generator given at the instantiation, so it may
  // hold only letters and digits.
  const char* name;
  std::size_t bytes;
  std::size_t readPerNotification;  // 0: read until the socket would block
};

class PeerClosesAtOnce : public Notifications, public ::testing::WithParamInterface<SendAndClose> {};

TEST_P(PeerClosesAtOnce, EveryByteIsReadBeforeTheOneClose) {
  const SendAndClose param = GetParam();
  Connection c = connectToPeer(FdRead | FdWrite | FdConnect | FdClose);
  Socket s = c.layer.s;
  std::string payload(param.bytes, '\0');
  // The repeating alphabet, with byte 26 an 'a' again, lets the comparison at the end catch lost
  // or reordered bytes as well as a wrong length.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);

  std::string received;
  std::size_t receivedAtClose = 0;
  hook = [&](Hwnd, std::uint32_t m, WParam, LParam l) -> std::optional<LResult> {
    if (m != socketMessage) return std::nullopt;
    if (selectEvent(l) == FdRead) {
      char buffer[65536];
      // With a limit of 0 this repeats until sockRecv gives nothing more. Otherwise it runs once:
      // 5000 bytes at up to 700 each need at least eight notifications, seven full reads and one
      // of 100.
      do {
        std::size_t want = param.readPerNotification ? param.readPerNotification : sizeof buffer;
        long n = sockRecv(s, buffer, std::min(want, sizeof buffer));
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
      } while (param.readPerNotification == 0);
    }
    // Records how much had been read when the close came. Comparing the final string alone would
    // not show a close that arrived too early.
    if (selectEvent(l) == FdClose) receivedAtClose = received.size();
    return std::nullopt;
  };
  // Sending and closing on a second thread lets the close follow the last send directly while the
  // loop is still reading. After the thread starts, the test leaves c.peer to it.
  std::thread peer([&] {
    std::size_t off = 0;
    while (off < payload.size()) {
      ssize_t n = ::send(c.peer.fd, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    c.peer.reset();
  });
  bool closed = pumpUntil([&] { return count(s, FdClose) == 1; }, std::chrono::seconds(20));
  // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the program.
  peer.join();
  ASSERT_TRUE(closed);
  settle();
  EXPECT_EQ(count(s, FdClose), 1u);
  EXPECT_EQ(selectError(events(s, FdClose)[0].lParam), 0u);
  EXPECT_EQ(receivedAtClose, payload.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of up to 400000
  // bytes.
  EXPECT_TRUE(received == payload);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PeerClosesAtOnce,
    ::testing::Values(SendAndClose{"OneByte", 1, 0}, SendAndClose{"OneByteSmallReads", 1, 1},
                      SendAndClose{"ListingOneReadEach", 5000, 700},
                      SendAndClose{"LargeDrained", 400000, 0},
                      SendAndClose{"LargeSmallReads", 200000, 4096}),
    [](const ::testing::TestParamInfo<SendAndClose>& test) { return std::string(test.param.name); });

TEST_F(Notifications, ResetGivesOneCloseWithItsError) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  // With the first FdWrite out of the way, the reset is the only thing left to report.
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdWrite) == 1; }));
  peerReset(c.peer);
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdClose) == 1; }));
  settle();
  EXPECT_EQ(count(s, FdClose), 1u);
  EXPECT_EQ(selectError(events(s, FdClose)[0].lParam), static_cast<unsigned>(ECONNRESET));
  EXPECT_EQ(count(s, FdRead), 0u);
}

TEST_F(Notifications, ResetMetByTheProgramsOwnRecvStillGivesCloseWithTheError) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  peerSend(c.peer, "abc");
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdRead) == 1; }));
  peerReset(c.peer);
  // As the reply reader does: read until the socket has nothing more.
  std::string received;
  // The kernel hands a pending socket error to one call and then clears it. As the program's own
  // recv takes it here, the layer has to remember it for the FdClose checked below.
  int recvError = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The loop does not run in here, so the reset is met by sockRecv and not by the layer's own
  // polling. ErrWouldBlock just means the RST has not arrived yet, and the deadline limits the
  // retries.
  while (recvError == 0 && std::chrono::steady_clock::now() < deadline) {
    char buffer[16];
    long n = sockRecv(s, buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && lastError() != ErrWouldBlock) recvError = lastError();
    if (n == 0) break;
  }
  EXPECT_EQ(received, "abc") << "data that arrived before the reset";
  EXPECT_EQ(recvError, ECONNRESET);
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdClose) == 1; }));
  settle();
  EXPECT_EQ(count(s, FdClose), 1u);
  EXPECT_EQ(selectError(events(s, FdClose)[0].lParam), static_cast<unsigned>(ECONNRESET));
}

TEST_F(Notifications, SelectingNothingStopsEveryNotification) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdWrite) == 1; }));
  // An empty mask cancels the selection. The count is taken afterwards, and neither the data nor
  // the close that follow may add to it.
  ASSERT_EQ(asyncSelect(s, window, 0, 0), 0);
  std::size_t before = countAll(s);
  peerSend(c.peer, "data");
  c.peer.reset();
  settle();
  EXPECT_EQ(countAll(s), before);
  char buffer[8];
  EXPECT_EQ(sockRecv(s, buffer, sizeof buffer), 4) << "the socket itself still works";
}

TEST_F(Notifications, HandlerMayCloseTheSocketBeingDispatchedAndItsNumberBeReused) {
  Connection c = connectToPeer();
  Socket s = c.layer.s;
  hook = [&](Hwnd, std::uint32_t m, WParam w, LParam l) -> std::optional<LResult> {
    if (m == socketMessage && w == static_cast<WParam>(s) && selectEvent(l) == FdRead) {
      closeSocket(s);
      // Marks the socket as given up, so that the LayerSocket does not close the same number again
      // later. It also ends the wait below.
      c.layer.s = InvalidSocket;
    }
    return std::nullopt;
  };
  peerSend(c.peer, "x");
  ASSERT_TRUE(pumpUntil([&] { return c.layer.s == InvalidSocket; }));
  c.peer.reset();
  settle(std::chrono::milliseconds(50));
  EXPECT_EQ(count(s, FdClose), 0u) << "closed sockets report nothing";

  // The same descriptor number, straight away, while libuv may still be
  // closing the old handle.
  seen.clear();
  hook = nullptr;
  // The kernel gives out the lowest free number. Sockets that come out below s are kept open here
  // so that the next one lands higher: if s is 9 and 7 and 8 are free, those two are held and the
  // third gets 9.
  std::vector<LayerSocket> lowerNumbers;
  LayerSocket again(openStreamSocket());
  while (again.s != s && again.s != InvalidSocket && lowerNumbers.size() < 64) {
    // The move leaves InvalidSocket in again, so the assignment after it closes nothing and the
    // lower number stays occupied.
    lowerNumbers.push_back(std::move(again));
    again = LayerSocket(openStreamSocket());
  }
  ASSERT_EQ(again.s, s);
  Fd listener = peerListener();
  ASSERT_EQ(asyncSelect(again.s, window, socketMessage, AllEvents), 0);
  ASSERT_EQ(sockConnect(again.s, layerLoopback(portOf(listener.fd))), SocketError);
  Fd accepted(::accept(listener.fd, nullptr, nullptr));
  // Since seen was cleared, both counts belong to the new socket, although it shares its number
  // with the closed one.
  ASSERT_TRUE(pumpUntil([&] { return count(s, FdConnect) == 1 && count(s, FdWrite) == 1; }));
}

TEST_F(Notifications, NotificationsStopWhenTheWindowIsGone) {
  Hwnd other = createWindow(ClassName, "other");
  LayerSocket listener(openStreamSocket());
  ASSERT_EQ(sockBind(listener.s, layerLoopback(0)), 0);
  ASSERT_EQ(sockListen(listener.s, 5), 0);
  ASSERT_EQ(asyncSelect(listener.s, other, socketMessage, FdAccept), 0);
  // The window goes before the peer connects, so the pending connection would be the first thing
  // to report and has no window to go to.
  destroyWindow(other);
  NetAddress at;
  sockName(listener.s, at);
  Fd peer = peerConnect(at.port());
  settle();
  EXPECT_EQ(countAll(listener.s), 0u);
  EXPECT_EQ(asyncSelect(listener.s, other, socketMessage, FdAccept), SocketError);
}

struct FailedCall {
  const char* name;
  // The callable type lets cases with captured sockets and ports share one table with cases that
  // capture nothing.
  std::function<int()> call;
  int error;
};

TEST(SocketErrors, FailedCallsSetTheSystemsErrorNumber) {
  Fd taken = peerListener();
  std::uint16_t takenPort = portOf(taken.fd);
  // The first three cases share this socket. That works because the failed bind leaves it
  // unconnected, as the two ENOTCONN cases need.
  LayerSocket fresh(openStreamSocket());
  const FailedCall cases[] = {
      {"bind to a port in use",
       [&] { return sockBind(fresh.s, layerLoopback(takenPort)); }, ErrAddrInUse},
      {"recv on an unconnected socket",
       [&] {
         char b;
         return static_cast<int>(sockRecv(fresh.s, &b, 1));
       },
       ENOTCONN},
      {"peer name of an unconnected socket",
       [&] {
         NetAddress a;
         return sockPeerName(fresh.s, a);
       },
       ENOTCONN},
      {"close of a descriptor that is not open", [] { return closeSocket(100000); }, EBADF},
      {"select on a descriptor that is not open",
       [] { return asyncSelect(100000, NullWindow, 1, FdRead); }, EBADF},
  };
  for (const FailedCall& c : cases) {
    // Cleared before each call because neighbouring cases expect the same number. A value left by
    // the first ENOTCONN case would otherwise let the second pass without setting anything.
    setLastError(0);
    EXPECT_EQ(c.call(), SocketError) << c.name;
    EXPECT_EQ(lastError(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace plat::testing
