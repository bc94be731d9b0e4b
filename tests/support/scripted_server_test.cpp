// The scripted server's own tests: a plain blocking client plays the other
// side, so a fault in the harness shows here and not as a puzzling failure in
// a dialogue test of the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/scripted_server.h"
#include "tests/support/unique_fd.h"

namespace fixture {
namespace {

using namespace std::chrono_literals;

// Plays both ends of short FTP dialogues: a test scripts a ScriptedServer and starts it, then
// drives it with a blocking Client and, for active mode, a DataListener. Script methods come
// before start(), because port() and the server thread exist only from then on. The usual path is
// commands and replies over the control connection, with listings over a separate data connection,
// made by the server after PORT or EPRT and by the client after PASV or EPSV. Tests that check the
// server's records mostly end the dialogue first and wait for its thread, so that the results are
// complete. This constant bounds each poll in the helpers, in milliseconds, so a silent server
// fails a test instead of blocking it.
constexpr int WaitMs = 5000;

// A minimal client: everything blocking with a poll bound, failing the test
// instead of hanging.
class Client {
 public:
  // Connects at construction. The server must have been started already, or port() is still 0 and
  // the connect fails.
  explicit Client(int port, bool ipv6 = false) : fd_(connectTo(ipv6 ? "::1" : "127.0.0.1", port)) {}
  // A blocking connection to a loopback address of either family.
  static UniqueFd connectTo(const std::string& host, int port) {
    // A colon occurs in IPv6 text but not in a dotted IPv4 address, so it is enough to choose the
    // family.
    const bool ipv6 = host.find(':') != std::string::npos;
    UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int result;
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
      result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      // loopback() fills in family and port; inet_pton then replaces the address with the one
      // asked for.
      sockaddr_in a = loopback(port);
      ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
      result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // A non-fatal check, since gtest's ASSERT macros work only in functions returning void and
    // this one returns the socket.
    EXPECT_EQ(result, 0) << host << ":" << port << ": " << std::strerror(errno);
    return fd;
  }
  // One reply line, CR LF included.
  std::string line() {
    std::string text;
    // Reads one byte at a time so that nothing after the LF is consumed. A 150 and a 226 may
    // arrive together, and the second must stay in the socket for the next call.
    while (text.empty() || text.back() != '\n') {
      const std::string byte = read(1);
      // Empty means closed, failed or timed out. The partial line goes back to the caller, whose
      // comparison then shows what did arrive.
      if (byte.empty()) return text;
      text += byte;
    }
    return text;
  }
  // Port 0 asks the kernel for a free port when the address is bound, which is how DataListener
  // uses it.
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
  }
  void send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program. The ASSERT leaves only this method; the calling test goes
    // on.
    ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `count` bytes arrived; returns them and how many reads it took.
  std::string read(std::size_t count, int* reads = nullptr) { return readFrom(fd_.get(), count, reads); }
  // Reads until the peer closes (or resets: `reset` is then set).
  static std::string readToEnd(int fd, bool* reset = nullptr) {
    std::string text;
    for (;;) {
      // The limit starts anew for each wait, so it bounds a silence, not the whole transfer. An
      // end or a reset also makes poll return 1, and recv then tells which it was.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, WaitMs) != 1) {
        ADD_FAILURE() << "no end within " << WaitMs << " ms";
        return text;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Without a `reset` pointer a reset looks the same as an orderly end: the caller just gets
      // the bytes read so far.
      if (n < 0 && errno == ECONNRESET && reset) *reset = true;
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Returns fewer than `count` bytes when the peer closes or a wait times out; only the timeout
  // records a failure here. `reads` is added to, not set, so the caller must start it at zero.
  static std::string readFrom(int fd, std::size_t count, int* reads = nullptr) {
    std::string text;
    while (text.size() < count) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, WaitMs) != 1) {
        ADD_FAILURE() << "only " << text.size() << " of " << count << " bytes";
        return text;
      }
      char buffer[65536];
      // Asks for no more than is still missing, so bytes of a following reply stay in the socket
      // and the next read starts exactly at them.
      const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - text.size()), 0);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      // Counts successful recv calls. This equals the number of pieces sent only if the pauses are
      // long enough for each piece to be read before the next arrives.
      if (reads) ++*reads;
    }
    return text;
  }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// The client's data listener on 127.0.0.1 (or ::1); port() gives the PORT argument.
class DataListener {
 public:
  // Binds to port 0 and reads the chosen port back with getsockname, so parallel tests do not
  // collide. Once listen() has run, the kernel completes connections by itself: the server can
  // connect and send before the test calls accept().
  explicit DataListener(bool ipv6 = false) : fd_(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t length = sizeof a;
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &length);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a = Client::loopback(0);
      ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t length = sizeof a;
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &length);
      port_ = ntohs(a.sin_port);
    }
    ::listen(fd_.get(), 4);
  }
  // The port goes out as high byte and low byte: 50000 gives 195,80, as 195 * 256 + 80 = 50000.
  // The address is fixed to IPv4 loopback, so a listener on ::1 needs eprtCommand() instead.
  std::string portCommand() const {
    return "PORT 127,0,0,1," + std::to_string(port_ / 256) + "," + std::to_string(port_ % 256) + "\r\n";
  }
  // The first field is the address family, 1 for IPv4 and 2 for IPv6: "::1" with port 50000 gives
  // EPRT |2|::1|50000|.
  std::string eprtCommand(const std::string& address) const {
    return "EPRT |" + std::string(address.find(':') != std::string::npos ? "2" : "1") + "|" + address + "|" +
           std::to_string(port_) + "|\r\n";
  }
  // Accepts one connection and tells the peer's address.
  UniqueFd accept(std::string* peer = nullptr) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, WaitMs) != 1) {
      ADD_FAILURE() << "no data connection";
      return UniqueFd();
    }
    // Large enough for either family; ss_family tells afterwards which one the kernel filled in.
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    UniqueFd conn(::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&a), &length, SOCK_CLOEXEC));
    if (peer) {
      char text[INET6_ADDRSTRLEN];
      *peer = a.ss_family == AF_INET6
                  ? ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(a).sin6_addr, text, sizeof text)
                  : ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(a).sin_addr, text, sizeof text);
    }
    return conn;
  }
  int port() const { return port_; }
  // Only looks, without accepting, so a later accept() still gets the connection. It returns as
  // soon as one is there; a false answer takes the full `ms`, and 0 checks the present moment.
  bool pendingWithin(int ms) {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

TEST(ScriptedServer, PlaysTheDialogueAndRecordsTheExactBytes) {
  ScriptedServer s;
  s.greet("220 ready\r\n")
      .on(exactly("USER anonymous"), "331 pass\r\n")
      .on("PASS ", "230 ok\r\n")
      .on("SYST", "215 UNIX Type: L8\r\n");
  s.start();
  Client c(s.port());
  EXPECT_EQ(c.read(11), "220 ready\r\n");
  c.send("USER anonymous\r\n");
  EXPECT_EQ(c.read(10), "331 pass\r\n");
  c.send("PASS me@home\r\n");
  EXPECT_EQ(c.read(8), "230 ok\r\n");
  c.send("SYST\r\n");
  EXPECT_EQ(c.read(19), "215 UNIX Type: L8\r\n");
  // With the script played out, the server still waits for the client to end, so the close has to
  // come before waitFinished().
  c.close();
  ASSERT_TRUE(s.waitFinished(5s));
  EXPECT_TRUE(s.complete());
  // gtest evaluates the streamed message only when the check fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(s.failures().empty()) << s.failures().front();
  EXPECT_EQ(s.received(), "USER anonymous\r\nPASS me@home\r\nSYST\r\n");
}

TEST(ScriptedServer, MismatchIsAFailureAndClosesTheConnection) {
  // The prefix "PASS " includes its space, so a bare PASS does not match, while exactly() rejects
  // even one extra character at the end.
  struct Case {
    Expect expect;
    std::string sent;
    bool matches;
  } cases[] = {
      {exactly("USER anonymous"), "USER anonymousX\r\n", false},
      {exactly("USER anonymous"), "USER anonymous\r\n", true},
      {"PASS ", "PASS\r\n", false},
      {"PASS ", "PASS x\r\n", true},
      {exactly("SYST"), "SYST\n", true},  // a bare LF ends a line too
  };
  for (const Case& k : cases) {
    ScriptedServer s;
    s.on(k.expect, "200 ok\r\n");
    s.start();
    Client c(s.port());
    c.send(k.sent);
    if (k.matches) {
      EXPECT_EQ(c.read(8), "200 ok\r\n") << k.sent;
      c.close();  // the server waits for the client to end
    } else {
      EXPECT_EQ(Client::readToEnd(c.fd()), "") << k.sent;  // the server closed at once
    }
    ASSERT_TRUE(s.waitFinished(5s));
    EXPECT_EQ(s.failures().empty(), k.matches) << k.sent;
    // The bytes are recorded as sent, line end included, whether or not the command matched.
    EXPECT_EQ(s.received(), k.sent);
  }
}

TEST(ScriptedServer, CutsRepliesIntoPieces) {
  // Long enough that a loaded machine does not merge two pieces in one read.
  constexpr auto Gap = 200ms;
  // 21 bytes in all. Offsets 3, 4 and 10 give pieces of 3, 1, 6 and 11 bytes; pieces of 5 give 5,
  // 5, 5, 5 and 1.
  const std::string reply = "230-first\r\n230 last\r\n";
  struct Case {
    Cut cut;
    int pieces;
  } cases[] = {
      {Cut::atOffsets({1}, Gap), 2},
      {Cut::atOffsets({3, 4, 10}, Gap), 4},
      {Cut::everyBytes(5, Gap), 5},
      {Cut::none(), 1},
  };
  for (const Case& k : cases) {
    ScriptedServer s;
    s.greet(reply, k.cut);
    s.start();
    Client c(s.port());
    int reads = 0;
    EXPECT_EQ(c.read(reply.size(), &reads), reply);
    EXPECT_EQ(reads, k.pieces);
  }
}

TEST(ScriptedServer, ListSendsDataInTheChosenOrder) {
  const std::string lines = unixLine('-', 12345, "README") + unixLine('d', 512, "pub");
  // What the client sees first on the control connection after LIST, and
  // whether the data had ended by the time the final reply was read.
  struct Case {
    DataOrder order;
    std::string firstReply;
    bool dataEndedBeforeFinal;
  } cases[] = {
      {DataOrder::CloseThenFinal, "150 here\r\n", true},
      {DataOrder::FinalThenClose, "150 here\r\n", false},
      {DataOrder::BeforePreliminary, "", true},
  };
  for (const Case& k : cases) {
    ScriptedServer s;
    s.on("PORT ", "200 ok\r\n");
    // The gap of 1000 ms has to be clearly longer than the 300 ms poll below: that poll must run
    // out while the server still pauses between the final reply and closing the data.
    s.onList(exactly("LIST /"), "150 here\r\n", DataStep{.lines = lines, .order = k.order, .gap = 1000ms},
             "226 done\r\n");
    s.start();
    Client c(s.port());
    DataListener data;
    c.send(data.portCommand());
    EXPECT_EQ(c.read(8), "200 ok\r\n");
    c.send("LIST /\r\n");
    if (!k.firstReply.empty()) {
      EXPECT_EQ(c.read(k.firstReply.size()), k.firstReply);
    }
    UniqueFd conn = data.accept();
    // Reads exactly the listing and no further, so that whatever makes the socket readable
    // afterwards is its end.
    EXPECT_EQ(Client::readFrom(conn.get(), lines.size()), lines);
    // Is the end of data there already, before the final reply?
    pollfd p{conn.get(), POLLIN, 0};
    const bool ended = ::poll(&p, 1, 300) == 1;
    EXPECT_EQ(ended, k.dataEndedBeforeFinal) << static_cast<int>(k.order);
    // In the BeforePreliminary case the 150 has not been read yet, so both replies are still due.
    const std::string rest = k.firstReply.empty() ? "150 here\r\n226 done\r\n" : "226 done\r\n";
    EXPECT_EQ(c.read(rest.size()), rest);
    // Shows that the data connection does end in each order, and that no bytes followed the
    // listing.
    EXPECT_EQ(Client::readToEnd(conn.get()), "");
    c.close();
    ASSERT_TRUE(s.waitFinished(5s));
    EXPECT_TRUE(s.failures().empty()) << s.failures().front();
    ASSERT_EQ(s.ports().size(), 1u);
    EXPECT_EQ(s.ports()[0].host, "127.0.0.1");
  }
}

TEST(ScriptedServer, DataFromAForeignAddressEndingInReset) {
  ScriptedServer s;
  // These are prefixes: "LIST" accepts the "LIST /x" sent below.
  s.on("PORT", "200 ok\r\n")
      .onList("LIST", "150 here\r\n",
              DataStep{.lines = "abc", .cut = Cut::atOffsets({1}), .end = DataEnd::Reset, .from = "127.0.0.2"},
              "226 done\r\n");
  s.start();
  Client c(s.port());
  DataListener data;
  c.send(data.portCommand());
  c.read(8);
  c.send("LIST /x\r\n");
  std::string peer;
  UniqueFd conn = data.accept(&peer);
  EXPECT_EQ(peer, "127.0.0.2");
  bool reset = false;
  // The listing, cut after its first byte, must arrive whole although the connection ends in a
  // reset.
  EXPECT_EQ(Client::readToEnd(conn.get(), &reset), "abc");
  EXPECT_TRUE(reset);
  EXPECT_EQ(c.read(20), "150 here\r\n226 done\r\n");
}

TEST(ScriptedServer, NeverConnectSendsOnlyTheReplies) {
  ScriptedServer s;
  // The 425 stands in the preliminary's place, and the empty final reply means nothing is sent
  // after it.
  s.on("PORT", "200 ok\r\n").onList("LIST", "425 no data\r\n", DataStep{.connect = false}, "");
  s.start();
  Client c(s.port());
  DataListener data;
  c.send(data.portCommand());
  c.read(8);
  c.send("LIST /\r\n");
  EXPECT_EQ(c.read(13), "425 no data\r\n");
  EXPECT_FALSE(data.pendingWithin(200));
  // A LIST answered with an error and no data still counts.
  EXPECT_EQ(s.listCount(), 1);
}

TEST(ScriptedServer, CloseAndResetOfTheControlConnection) {
  for (bool hard : {false, true}) {
    ScriptedServer s;
    s.greet("220 hi\r\n");
    if (hard) {
      s.reset();
    } else {
      s.close();
    }
    s.start();
    Client c(s.port());
    bool reset = false;
    // The greeting must arrive in full either way; only how the connection ends tells the two
    // cases apart.
    EXPECT_EQ(Client::readToEnd(c.fd(), &reset), "220 hi\r\n");
    EXPECT_EQ(reset, hard);
    ASSERT_TRUE(s.waitFinished(5s));
    EXPECT_TRUE(s.complete());
  }
}

TEST(ScriptedServer, CommandAfterTheScriptIsAFailure) {
  ScriptedServer s;
  s.greet("220 hi\r\n");
  s.start();
  Client c(s.port());
  c.read(8);
  c.send("QUIT\r\n");
  // The client is still connected here: the unexpected command alone ends the server's thread.
  ASSERT_TRUE(s.waitFinished(5s));
  ASSERT_EQ(s.failures().size(), 1u);
  EXPECT_NE(s.failures()[0].find("QUIT"), std::string::npos);
}

TEST(ScriptedServer, TimesOutInsteadOfHanging) {
  ScriptedServer s;
  // Replaces the default of 20 s, which would outlast the 5 s wait below. The client stays silent
  // after the greeting, so the wait for USER is what runs out.
  s.timeout(200ms).greet("220 hi\r\n").on("USER", "331 pass\r\n");
  s.start();
  Client c(s.port());
  c.read(8);
  ASSERT_TRUE(s.waitFinished(5s));
  EXPECT_FALSE(s.complete());
  ASSERT_EQ(s.failures().size(), 1u);
  EXPECT_NE(s.failures()[0].find("timed out"), std::string::npos);
}

TEST(ScriptedServer, StopsWhileTheClientIsSilent) {
  ScriptedServer s;
  s.greet("220 hi\r\n").on("USER", "331 pass\r\n");
  s.start();
  Client c(s.port());
  c.read(8);
  c.send("US");  // an unfinished line is still recorded
  ::usleep(50000);
  // Ends a thread that is still waiting for the rest of a command. Since stop() also joins, the
  // results read below are complete.
  s.stop();
  EXPECT_FALSE(s.complete());
  EXPECT_EQ(s.received(), "US");
}

TEST(ScriptedServer, ServesAVirtualTreeRefusingEveryThirdList) {
  VirtualTree tree;
  tree.listings["/"] = unixLine('d', 512, "a");
  tree.listings["/a"] = unixLine('-', 7, "f");
  // The third LIST gets the 425 before its path matters: /b is unknown, yet only the fourth LIST,
  // for the same path, gets the 550.
  tree.refuseEvery = 3;
  ScriptedServer s;
  s.greet("220 hi\r\n").serve(tree);
  s.start();
  Client c(s.port());
  c.read(8);
  DataListener data;
  struct Exchange {
    std::string list;
    std::string reply;
    std::string lines;
  } exchanges[] = {
      {"LIST /", "150 Here comes the directory listing.\r\n226 Directory send OK.\r\n", tree.listings["/"]},
      {"LIST /a", "150 Here comes the directory listing.\r\n226 Directory send OK.\r\n", tree.listings["/a"]},
      {"LIST /b", "425 Can't open data connection.\r\n", ""},
      {"LIST /b", "550 Failed to open directory.\r\n", ""},
  };
  for (const Exchange& e : exchanges) {
    c.send(data.portCommand());
    EXPECT_EQ(c.read(30), "200 PORT command successful.\r\n");
    c.send(e.list + "\r\n");
    // A refused or unknown path brings no data connection, so accepting one there would wait out
    // the limit and fail the test.
    if (!e.lines.empty()) {
      UniqueFd conn = data.accept();
      EXPECT_EQ(Client::readToEnd(conn.get()), e.lines);
    }
    EXPECT_EQ(c.read(e.reply.size()), e.reply) << e.list;
  }
  c.close();
  ASSERT_TRUE(s.waitFinished(5s));
  EXPECT_TRUE(s.complete());
  EXPECT_TRUE(s.failures().empty()) << s.failures().front();
  // Refused and unknown paths are listed too, in the order they were asked for.
  EXPECT_EQ(s.listed(), (std::vector<std::string>{"/", "/a", "/b", "/b"}));
}

// The port a 227 or 229 reply names, and the address of a 227 ("h1,h2,h3,h4").
int passivePort(const std::string& reply, std::string* named = nullptr) {
  unsigned h1, h2, h3, h4, p1, p2, port;
  const std::size_t open = reply.find('(');
  // 0 stands for "no port found"; callers must check for it before connecting.
  if (open == std::string::npos) return 0;
  // On a 227 this pattern stops at the first bar and converts nothing, so the six-number form is
  // tried next. `named` is left untouched for a 229, which carries no address.
  if (std::sscanf(reply.c_str() + open, "(|||%u|)", &port) == 1) return static_cast<int>(port);
  if (std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) return 0;
  if (named) *named = std::to_string(h1) + "," + std::to_string(h2) + "," + std::to_string(h3) + "," + std::to_string(h4);
  // The reverse of portCommand(): "(127,0,0,1,195,80)" gives 195 * 256 + 80 = 50000.
  return static_cast<int>(p1 * 256 + p2);
}

// A scripted PASV or EPSV opens a listener of the server's for the next
// LIST. A PASV may name a foreign address (a server behind NAT giving its
// inside one) while the listener is on loopback, where the client must go.
TEST(ScriptedServer, PassiveRepliesNameAListenerThatTakesTheDataConnection) {
  const std::string lines = unixLine('d', 512, "pub") + unixLine('-', 7, "README");
  struct Case {
    const char* command;
    std::string advertised;  // PASV only
    std::string replyStart;
    std::string named;       // the address a 227 names
  } cases[] = {
      {"PASV", "", "227 Entering Passive Mode (", "127,0,0,1"},
      {"PASV", "10.1.2.3", "227 Entering Passive Mode (", "10,1,2,3"},
      {"EPSV", "", "229 Entering Extended Passive Mode (|||", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.command) + " " + k.advertised);
    ScriptedServer s;
    if (std::string(k.command) == "EPSV") {
      s.onEpsv();
    } else {
      s.onPasv(k.advertised);
    }
    s.onList("LIST", "150 here\r\n", DataStep{.lines = lines}, "226 done\r\n");
    s.start();
    Client c(s.port());
    c.send(std::string(k.command) + "\r\n");
    // Read as a line, because the reply's length varies with the digits of the port.
    const std::string reply = c.line();
    EXPECT_EQ(reply.rfind(k.replyStart, 0), 0u) << reply;
    std::string named;
    const int port = passivePort(reply, &named);
    ASSERT_GT(port, 0) << reply;
    EXPECT_EQ(named, k.named);
    // Goes to loopback whatever address the 227 named, and before the LIST: the listener is
    // already open, so the connection can wait there until the data step takes it.
    UniqueFd data = Client::connectTo("127.0.0.1", port);
    c.send("LIST /\r\n");
    EXPECT_EQ(c.read(10), "150 here\r\n");
    EXPECT_EQ(Client::readToEnd(data.get()), lines);
    EXPECT_EQ(c.read(10), "226 done\r\n");
    c.close();
    ASSERT_TRUE(s.waitFinished(5s));
    EXPECT_TRUE(s.complete());
    EXPECT_TRUE(s.failures().empty()) << s.failures().front();
    EXPECT_EQ(s.passiveAccepted(), 1);
  }
}

// PASV or EPSV, then a LIST over the passive data connection with serve
// mode's replies; the listing, and the address a 227 named.
std::string listPassive(Client& c, const std::string& passive, std::string* named = nullptr) {
  c.send(passive + "\r\n");
  const std::string reply = c.line();
  const int port = passivePort(reply, named);
  // Returns an empty listing after the failure, so the caller's comparison fails as well instead
  // of a connect to port 0 being tried.
  if (port == 0) {
    ADD_FAILURE() << "no port in " << reply;
    return {};
  }
  UniqueFd conn = Client::connectTo("127.0.0.1", port);
  c.send("LIST /\r\n");
  EXPECT_EQ(c.line(), "150 Here comes the directory listing.\r\n");
  // The read ends when the server closes the data connection; the 226 is read after that.
  std::string listing = Client::readToEnd(conn.get());
  EXPECT_EQ(c.line(), "226 Directory send OK.\r\n");
  return listing;
}

// Serve mode for the fallback to passive: PORT refused, or taken but never
// followed by a connection; EPSV refused so that PASV must serve.
TEST(ScriptedServer, ServeModeRefusesOrNeverConnectsForActiveAndServesPassive) {
  const std::string root = unixLine('d', 512, "a");
  {
    VirtualTree tree;
    tree.listings["/"] = root;
    tree.active = ActiveMode::Refuse;
    ScriptedServer s;
    s.serve(tree);
    s.start();
    Client c(s.port());
    DataListener data;
    c.send(data.portCommand());
    EXPECT_EQ(c.line(), "500 Illegal PORT command.\r\n");
    c.send(data.eprtCommand("127.0.0.1"));
    EXPECT_EQ(c.line(), "500 Illegal PORT command.\r\n");
    EXPECT_EQ(listPassive(c, "EPSV"), root);
    // No waiting is needed: the LIST has already been answered over the passive connection, so a
    // connection to the refused listener would have shown by now.
    EXPECT_FALSE(data.pendingWithin(0));
  }
  {
    VirtualTree tree;
    tree.listings["/"] = root;
    tree.active = ActiveMode::NeverConnect;
    tree.epsv = false;
    tree.pasvAddress = "10.1.2.3";
    ScriptedServer s;
    s.serve(tree);
    s.start();
    Client c(s.port());
    DataListener data;
    c.send(data.portCommand());
    EXPECT_EQ(c.line(), "200 PORT command successful.\r\n");
    c.send("LIST /\r\n");
    EXPECT_EQ(c.line(), "150 Here comes the directory listing.\r\n");
    EXPECT_FALSE(data.pendingWithin(300)) << "connected although told never to";
    c.send("EPSV\r\n");
    // This being the very next line also shows that the LIST without a data connection got its 150
    // but no 226.
    EXPECT_EQ(c.line(), "500 Unknown command.\r\n");
    std::string named;
    EXPECT_EQ(listPassive(c, "PASV", &named), root);
    EXPECT_EQ(named, "10,1,2,3");
    c.close();
    ASSERT_TRUE(s.waitFinished(5s));
    EXPECT_TRUE(s.failures().empty()) << s.failures().front();
    // The first LIST had no data connection, so only the one after PASV counts here, while
    // listed() holds both.
    EXPECT_EQ(s.passiveAccepted(), 1);
    EXPECT_EQ(s.listed(), (std::vector<std::string>{"/", "/"}));
  }
}

// On ::1: EPRT names the client's IPv6 listener, EPSV a listener on ::1;
// an EPRT that is not of the form is a failure of the dialogue.
TEST(ScriptedServer, ListensOnIpv6WithEprtAndEpsv) {
  const std::string lines = unixLine('-', 3, "six");
  ScriptedServer s;
  // Has to come before start(), which binds the listener.
  s.ipv6();
  s.greet("220 v6\r\n")
      .on("EPRT", "200 ok\r\n")
      .onList("LIST", "150 here\r\n", DataStep{.lines = lines}, "226 done\r\n")
      .onEpsv()
      .onList("LIST", "150 here\r\n", DataStep{.lines = lines}, "226 done\r\n")
      .on("EPRT", "500 no\r\n");
  s.start();
  Client c(s.port(), true);
  EXPECT_EQ(c.line(), "220 v6\r\n");
  DataListener data(true);
  c.send(data.eprtCommand("::1"));
  EXPECT_EQ(c.line(), "200 ok\r\n");
  c.send("LIST /\r\n");
  std::string peer;
  UniqueFd active = data.accept(&peer);
  EXPECT_EQ(peer, "::1");
  EXPECT_EQ(Client::readToEnd(active.get()), lines);
  EXPECT_EQ(c.read(20), "150 here\r\n226 done\r\n");
  c.send("EPSV\r\n");
  const int port = passivePort(c.line());
  ASSERT_GT(port, 0);
  UniqueFd passive = Client::connectTo("::1", port);
  c.send("LIST /\r\n");
  EXPECT_EQ(Client::readToEnd(passive.get()), lines);
  EXPECT_EQ(c.read(20), "150 here\r\n226 done\r\n");
  // Family 3 is neither 1 nor 2, so the command cannot be parsed. It still matches the prefix
  // "EPRT" and gets its scripted reply; the error shows only in failures(), and ports() keeps just
  // the first target.
  c.send("EPRT |3|::1|21|\r\n");
  EXPECT_EQ(c.line(), "500 no\r\n");
  c.close();
  ASSERT_TRUE(s.waitFinished(5s));
  ASSERT_EQ(s.ports().size(), 1u);
  EXPECT_EQ(s.ports()[0].host, "::1");
  EXPECT_EQ(s.ports()[0].port, data.port());
  ASSERT_EQ(s.failures().size(), 1u);
  EXPECT_EQ(s.failures()[0], "EPRT not of the form |1|address|port| or |2|address|port|: EPRT |3|::1|21|");
}

TEST(ScriptedServer, UnixLineHasTheFixedColumns) {
  const std::string line = unixLine('-', 12345, "README", "Jan 15 12:34");
  // The size is right-aligned to end at column 39, and the date takes 12 characters from column
  // 41, with a time as with a year ("Jan 15  2024"), so the name starts at 54 in both forms.
  EXPECT_EQ(line, "-rw-r--r--   1 ftp      ftp        12345 Jan 15 12:34 README\r\n");
  EXPECT_EQ(line.substr(32, 8), "   12345");
  EXPECT_EQ(line.substr(54, 6), "README");
}

}  // namespace
}  // namespace fixture
