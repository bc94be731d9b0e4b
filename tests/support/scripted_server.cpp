/*
 * Plays a scripted FTP server on a loopback port, so that a test decides the replies, data
 * connections and closes its client meets. The builder methods append to steps_, start() opens the
 * listener and a thread, and run() plays the steps there in order until one fails, the script
 * closes for good or stop() is called. Script, tree and timeout must be set before start(),
 * because the thread reads them without a lock. What the test may read meanwhile (received bytes,
 * failures, ports, counts, end flags) is kept under mutex_. Waits poll a wake pipe beside the
 * socket, which is how stop() interrupts them.
 */
#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace fixture {

namespace {

constexpr std::size_t ReceiveChunk = 4096;
// In serve mode a crawl of thousands of directories must not wait between
// data close and final reply; the order is still close first.
constexpr milliseconds ServeGap{0};
// After the script the server waits for the client's close until stop().
constexpr milliseconds Forever{24L * 3600 * 1000};
// How long complete() waits for a script to see the client's last close.
constexpr milliseconds CompleteLimit{5000};

// Reads errno, so it has to be called right after the failed call, before another call can
// overwrite it.
std::string errnoText(const char* call) {
  return std::string(call) + ": " + std::strerror(errno);
}

// Makes a received line printable in a failure message: bytes outside 0x20 to 0x7e become hex, so
// a stray carriage return shows as \x0d.
std::string shown(const std::string& line) {
  std::string out;
  // Unsigned, because a signed byte from 0x80 up would be widened to a negative int and print as
  // more than two hex digits.
  for (unsigned char c : line) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

bool parsePort(const std::string& line, PortTarget& target) {
  unsigned h1, h2, h3, h4, p1, p2;
  char extra;
  // The final %c catches text after the sixth number: sscanf then returns 7 instead of 6 and the
  // line is refused.
  if (std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u%c", &h1, &h2, &h3, &h4, &p1, &p2,
                  &extra) != 6)
    return false;
  if (h1 > 255 || h2 > 255 || h3 > 255 || h4 > 255 || p1 > 255 || p2 > 255) return false;
  target.host = std::to_string(h1) + "." + std::to_string(h2) + "." + std::to_string(h3) + "." +
                std::to_string(h4);
  target.port = static_cast<int>(p1 * 256 + p2);
  return true;
}

// "EPRT |1|127.0.0.1|5282|" or "EPRT |2|::1|5282|"; any delimiter the
// client picks.
bool parseEprt(const std::string& line, PortTarget& target) {
  // "EPRT " takes indexes 0 to 4, so the delimiter is at 5 and a shorter line has none. The caller
  // has already checked the prefix.
  if (line.size() < 6) return false;
  const char delimiter = line[5];
  std::vector<std::string> fields;
  std::size_t at = 6;
  for (std::size_t next; (next = line.find(delimiter, at)) != std::string::npos; at = next + 1)
    fields.push_back(line.substr(at, next - at));
  // After the loop, at is just past the last delimiter, so at == line.size() demands that the line
  // end with one. Both examples above give three fields: family, address and port.
  if (fields.size() != 3 || at != line.size() || (fields[0] != "1" && fields[0] != "2")) return false;
  // Sized for IPv6, the larger of the two; inet_pton is called to validate the text, and the bytes
  // are not used.
  unsigned char address[sizeof(in6_addr)];
  if (::inet_pton(fields[0] == "1" ? AF_INET : AF_INET6, fields[1].c_str(), address) != 1) return false;
  char* end = nullptr;
  const long port = std::strtol(fields[2].c_str(), &end, 10);
  // The empty field needs its own test, since strtol would stop at its terminator just as it does
  // after a valid number.
  if (fields[2].empty() || *end != '\0' || port <= 0 || port > 65535) return false;
  target.host = fields[1];
  target.port = static_cast<int>(port);
  return true;
}

// A loopback address of the family the text is in.
bool socketAddress(const std::string& host, int port, sockaddr_storage& out, socklen_t& length) {
  out = {};
  // A colon occurs in IPv6 text but not in dotted IPv4, so it picks the family. Port 0 is allowed
  // here and lets the kernel choose one when the address is bound.
  if (host.find(':') != std::string::npos) {
    auto& a = reinterpret_cast<sockaddr_in6&>(out);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof a;
    return ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) == 1;
  }
  auto& a = reinterpret_cast<sockaddr_in&>(out);
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  length = sizeof a;
  return ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1;
}

int portOf(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                                             : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

// Splits a reply into the parts that are sent separately. A positive cut.every takes precedence
// over cut.at: 10 bytes with every = 4 give parts of 4, 4 and 2, while at = {3, 7} gives 3, 4 and
// 3.
std::vector<std::string> pieces(const std::string& bytes, const Cut& cut) {
  std::vector<std::string> out;
  if (cut.every > 0) {
    for (std::size_t i = 0; i < bytes.size(); i += cut.every) out.push_back(bytes.substr(i, cut.every));
    return out;
  }
  std::size_t start = 0;
  for (std::size_t offset : cut.at) {
    // Skips offsets that are zero, repeated, out of order or past the end, so that no cut produces
    // an empty part.
    if (offset <= start || offset >= bytes.size()) continue;
    out.push_back(bytes.substr(start, offset - start));
    start = offset;
  }
  out.push_back(bytes.substr(start));
  return out;
}

// Without this the kernel may hold back a small write and join it to the next one, and the client
// would not see the cuts a script asks for.
void setNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A linger time of zero makes close() drop unsent data and send a TCP reset instead of an orderly
// end, so the client sees ECONNRESET.
void resetOnClose(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace

std::string unixLine(char type, std::uint32_t size, const std::string& name,
                     const std::string& date) {
  const char* perms = type == 'd' ? "rwxr-xr-x" : "rw-r--r--";
  // The columns add up to 54 characters, or 56 with a ten-digit size, which fits with the
  // terminator. The date is cut or padded to 12 characters; the name is appended outside the
  // buffer because its length is open.
  char head[64];
  std::snprintf(head, sizeof head, "%c%s %3d %-8s %-8s%8u %-12.12s ", type, perms,
                type == 'd' ? 2 : 1, "ftp", "ftp", size, date.c_str());
  return std::string(head) + name + "\r\n";
}

ScriptedServer::ScriptedServer() = default;

// The thread uses the members, so it must be joined before they are destroyed; destroying a
// joinable std::thread would also end the program.
ScriptedServer::~ScriptedServer() { stop(); }

// The greeting is an ordinary send step: it comes first only if it is added first.
ScriptedServer& ScriptedServer::greet(std::string bytes, Cut cut) { return send(std::move(bytes), std::move(cut)); }

ScriptedServer& ScriptedServer::send(std::string bytes, Cut cut) {
  Step step{StepKind::Send};
  step.reply = std::move(bytes);
  step.cut = std::move(cut);
  steps_.push_back(std::move(step));
  return *this;
}

// The reply goes out only if the next line from the client matches; a mismatch is recorded and
// ends the script.
ScriptedServer& ScriptedServer::on(Expect command, std::string reply, Cut cut) {
  Step step{StepKind::Expect};
  step.expect = std::move(command);
  step.reply = std::move(reply);
  step.cut = std::move(cut);
  steps_.push_back(std::move(step));
  return *this;
}

// Stores both control replies with the data step; data.order decides in playList() when they are
// sent relative to the data connection.
ScriptedServer& ScriptedServer::onList(Expect command, std::string preliminary, DataStep data,
                                       std::string final) {
  Step step{StepKind::List};
  step.expect = std::move(command);
  step.reply = std::move(preliminary);
  step.data = std::move(data);
  step.final = std::move(final);
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedServer& ScriptedServer::onPasv(std::string advertised) {
  // For a passive step, reply holds the address to advertise, not a reply line; openPassive()
  // builds that line once the port is known.
  Step step{StepKind::Passive};
  step.expect = Expect("PASV");
  step.reply = std::move(advertised);
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedServer& ScriptedServer::onEpsv() {
  // There is no address to store, as the EPSV reply names just a port. run() tells the two passive
  // steps apart by the expected text.
  Step step{StepKind::Passive};
  step.expect = Expect("EPSV");
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedServer& ScriptedServer::pause(milliseconds time) {
  Step step{StepKind::Pause};
  step.time = time;
  steps_.push_back(std::move(step));
  return *this;
}

// Ends the script unless the very next step is accept(); steps placed after it in another way are
// not played.
ScriptedServer& ScriptedServer::close() {
  steps_.push_back(Step{StepKind::Close});
  return *this;
}

ScriptedServer& ScriptedServer::reset() {
  steps_.push_back(Step{StepKind::Reset});
  return *this;
}

ScriptedServer& ScriptedServer::accept() {
  steps_.push_back(Step{StepKind::Accept});
  return *this;
}

ScriptedServer& ScriptedServer::serve(VirtualTree tree) {
  // There is one tree per server, so a second serve() replaces the tree for both serve steps.
  tree_ = std::move(tree);
  steps_.push_back(Step{StepKind::Serve});
  return *this;
}

// Limits each single wait (a command, a connection, room to send), not the script as a whole.
ScriptedServer& ScriptedServer::timeout(milliseconds time) {
  timeout_ = time;
  return *this;
}

// Setup errors throw here, in the test's own thread; once the thread runs, problems go to
// failures_ instead.
void ScriptedServer::start() {
  if (thread_.joinable()) throw std::logic_error("ScriptedServer started twice");
  int pipeFds[2];
  // Non-blocking, so that the write in stop() cannot hang on a full pipe.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(errnoText("pipe2"));
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);

  // CLOEXEC everywhere: a client started as a child must not inherit the
  // server's sockets, or the server would never see the client's close.
  listener_.reset(::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::runtime_error(errnoText("socket"));
  int one = 1;
  ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage address{};
  socklen_t length = 0;
  socketAddress(ipv6_ ? "::1" : "127.0.0.1", 0, address, length);
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
    throw std::runtime_error(errnoText("bind"));
  if (::listen(listener_.get(), 4) != 0) throw std::runtime_error(errnoText("listen"));
  ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  // The bind used port 0, so the real port is known only after getsockname().
  port_ = portOf(address);
  // Started last, so the sockets and port_ are set before the thread exists and can be read
  // without the lock.
  thread_ = std::thread([this] { run(); });
}

// True means that the thread is through, also after a failed script; complete() tells whether the
// steps were played to the end.
bool ScriptedServer::waitFinished(milliseconds limit) {
  std::unique_lock lock(mutex_);
  return finishedSignal_.wait_for(lock, limit, [this] { return finished_; });
}

// The flag stops a wait that is about to begin, and the byte wakes one already in poll. The byte
// is not read back, so later polls return at once too. A second call finds no thread left to join.
void ScriptedServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (wakeWrite_) {
    char byte = 1;
    // The result does not matter: if the pipe is full, it is readable already and wakes the thread
    // just the same.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptedServer::failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

// Waits because the client may return before the thread has seen its close. It returns early when
// the thread finishes without completing, so a failed script does not cost the full limit.
bool ScriptedServer::complete() const {
  std::unique_lock lock(mutex_);
  finishedSignal_.wait_for(lock, CompleteLimit, [this] { return complete_ || finished_; });
  return complete_;
}

// Returns a copy, like the other getters of lists, since the thread may append while the test
// looks at the result.
std::vector<PortTarget> ScriptedServer::ports() const {
  std::lock_guard lock(mutex_);
  return ports_;
}

int ScriptedServer::passiveAccepted() const {
  std::lock_guard lock(mutex_);
  return passiveAccepted_;
}

int ScriptedServer::listCount() const {
  std::lock_guard lock(mutex_);
  return listCount_;
}

std::vector<std::string> ScriptedServer::listed() const {
  std::lock_guard lock(mutex_);
  return listed_;
}

// Takes mutex_ itself, so code that already holds the lock must append to failures_ directly, as
// dataConnection() does.
void ScriptedServer::fail(std::string message) {
  std::lock_guard lock(mutex_);
  failures_.push_back(std::move(message));
}

bool ScriptedServer::stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

// Returns true once poll reports anything on fd, an error or hangup included; the caller's next
// call on the socket then finds out which. A timeout or poll error is recorded as a failure, but a
// stop() is not.
bool ScriptedServer::waitFor(int fd, short events, milliseconds limit, const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (stopping()) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      fail("timed out after " + std::to_string(limit.count()) + " ms waiting for " + what);
      return false;
    }
    pollfd fds[2] = {{fd, events, 0}, {wakeRead_.get(), POLLIN, 0}};
    // The longest limit in use, Forever, is 86,400,000 ms, which fits an int.
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errnoText("poll"));
      return false;
    }
    // Checked before the socket, so stop() wins even when a busy client keeps the socket ready.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Returns true when the time has passed and false when stop() cut it short, so it can stand in an
// && chain with the sends. Zero time returns without polling.
bool ScriptedServer::sleepFor(milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    if (stopping()) return false;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    pollfd wake{wakeRead_.get(), POLLIN, 0};
    if (::poll(&wake, 1, static_cast<int>(left.count())) > 0) return false;
  }
}

bool ScriptedServer::acceptClient() {
  if (!waitFor(listener_.get(), POLLIN, timeout_, "the client to connect")) return false;
  // The accepted socket is a blocking one, so recv runs only after a poll, and the sends pass
  // MSG_DONTWAIT.
  control_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!control_) {
    fail(errnoText("accept4"));
    return false;
  }
  setNoDelay(control_.get());
  return true;
}

// Takes one line from pending_ and receives more only when no whole line is held, so commands sent
// together are handled one at a time. Closed is returned without recording a failure, because
// whether a close is expected depends on the caller.
ScriptedServer::ReadResult ScriptedServer::readCommand(const std::string& waitingFor,
                                                       milliseconds limit, std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Done here, so that a PORT or EPRT is recorded the same way in scripted steps and in serve
      // mode.
      noteCommand(line);
      return ReadResult::Line;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    // Only the time left is passed on, so a client that sends a line byte by byte does not get the
    // full limit again for each byte.
    if (!waitFor(control_.get(), POLLIN, std::max(left, milliseconds{1}), waitingFor))
      return ReadResult::Failed;
    char buffer[ReceiveChunk];
    const ssize_t n = ::recv(control_.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      // A client that closes with unread data causes a reset, which counts as a close like an
      // orderly end.
      if (errno == ECONNRESET) return ReadResult::Closed;
      fail(errnoText("recv") + " while waiting for " + waitingFor);
      return ReadResult::Failed;
    }
    if (n == 0) return ReadResult::Closed;
    pending_.append(buffer, static_cast<std::size_t>(n));
    // pending_ belongs to the thread alone; received_ is read by the test, so only this append
    // needs the lock.
    std::lock_guard lock(mutex_);
    received_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Keeps the target that a later active data connection uses. A malformed line is recorded as a
// failure and leaves ports_ as it was, but reading goes on.
void ScriptedServer::noteCommand(const std::string& line) {
  const bool port = line.rfind("PORT ", 0) == 0;
  const bool eprt = line.rfind("EPRT ", 0) == 0;
  if (!port && !eprt) return;
  // Active mode from here on: a passive listener of before is not used again.
  passiveListener_.reset();
  PortTarget target;
  if (port ? !parsePort(line, target) : !parseEprt(line, target)) {
    fail(port ? "PORT not of the form h1,h2,h3,h4,p1,p2: " + shown(line)
              : "EPRT not of the form |1|address|port| or |2|address|port|: " + shown(line));
    return;
  }
  std::lock_guard lock(mutex_);
  ports_.push_back(target);
}

// Listens before the reply is built, so the client can connect as soon as it reads the port. On
// failure reply is left untouched and the reason is recorded.
bool ScriptedServer::openPassive(bool extended, const std::string& advertised, std::string& reply) {
  passiveListener_.reset(::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  socklen_t length = 0;
  socketAddress(ipv6_ ? "::1" : "127.0.0.1", 0, address, length);
  if (!passiveListener_ || ::bind(passiveListener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(passiveListener_.get(), 4) != 0 ||
      ::getsockname(passiveListener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail(errnoText("passive data listener"));
    return false;
  }
  const int port = portOf(address);
  if (extended) {
    reply = "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|).\r\n";
    return true;
  }
  // On ::1 there is no IPv4 address to fall back on, so PASV fails there unless the script names
  // one.
  const std::string named = advertised.empty() ? (ipv6_ ? "" : "127.0.0.1") : advertised;
  unsigned h1, h2, h3, h4;
  char extra;
  if (std::sscanf(named.c_str(), "%u.%u.%u.%u%c", &h1, &h2, &h3, &h4, &extra) != 4) {
    fail("PASV can name only an IPv4 address, not \"" + named + "\"");
    return false;
  }
  // The port is split into two bytes: 5282 becomes 20,162, since 20 * 256 + 162 = 5282.
  reply = "227 Entering Passive Mode (" + std::to_string(h1) + "," + std::to_string(h2) + "," + std::to_string(h3) +
          "," + std::to_string(h4) + "," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ").\r\n";
  return true;
}

bool ScriptedServer::checkCommand(const Expect& expect, const std::string& line) {
  // Without whole, the text is a prefix: "LIST" then also matches "LIST /a".
  const bool matches = expect.whole ? line == expect.text : line.rfind(expect.text, 0) == 0;
  if (!matches) {
    fail("expected " + std::string(expect.whole ? "the line \"" : "a line starting \"") +
         shown(expect.text) + "\", got \"" + shown(line) + "\"");
  }
  return matches;
}

// Pauses between the parts, not before the first or after the last. The time limit starts anew for
// each write, so a slow client is fine as long as it keeps reading.
bool ScriptedServer::sendBytes(int fd, const std::string& bytes, const Cut& cut) {
  bool first = true;
  for (const std::string& piece : pieces(bytes, cut)) {
    if (!first && !sleepFor(cut.pause)) return false;
    first = false;
    std::size_t sent = 0;
    while (sent < piece.size()) {
      if (!waitFor(fd, POLLOUT, timeout_, "the client to take " + std::to_string(piece.size()) + " bytes"))
        return false;
      // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
      // would kill the test program. MSG_DONTWAIT keeps a part larger than the socket buffer from
      // blocking where stop() could not interrupt it.
      const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fail(errnoText("send"));
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
  }
  return true;
}

// Like sendBytes(), but a send error is an accepted outcome and is not recorded. A timeout still
// is, by waitFor().
void ScriptedServer::sendRefusable(int fd, const std::string& bytes, const Cut& cut) {
  bool first = true;
  for (const std::string& piece : pieces(bytes, cut)) {
    if (!first && !sleepFor(cut.pause)) return;
    first = false;
    std::size_t sent = 0;
    while (sent < piece.size()) {
      if (!waitFor(fd, POLLOUT, timeout_, "the client to take or refuse the data")) return;
      const ssize_t n = ::send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return;  // reset or closed by the client
      sent += static_cast<std::size_t>(n);
    }
  }
}

// Here the client's close is the success, and a client that stops reading without closing runs
// into the timeout. The unit must not be empty, or filling the chunk would not end; playList()
// checks that.
bool ScriptedServer::sendUntilClosed(int fd, const std::string& unit) {
  // Large writes, so the client, not this loop, is what sets the pace.
  constexpr std::size_t ChunkBytes = 256 * 1024;
  std::string chunk;
  while (chunk.size() < ChunkBytes) chunk += unit;
  // Offset of the next byte to send. A 60-byte unit fills the chunk with 4370 copies, 262,200
  // bytes, and the offset returns to 0 after the last.
  std::size_t at = 0;
  for (;;) {
    if (!waitFor(fd, POLLOUT, timeout_, "the client to take an endless listing")) return false;
    const ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return true;  // EPIPE or ECONNRESET: the client has given the listing up
    // The chunk is whole units, so wrapping keeps the stream line by line.
    at = (at + static_cast<std::size_t>(n)) % chunk.size();
  }
}

// Uses the passive listener when one is open, otherwise connects to the latest PORT or EPRT
// target. True with out still empty means that the client refused a connection from a foreign
// address.
bool ScriptedServer::dataConnection(const DataStep& data, UniqueFd& out) {
  if (passiveListener_) {
    const std::string what = "the client's passive data connection";
    if (!waitFor(passiveListener_.get(), POLLIN, timeout_, what)) return false;
    UniqueFd fd(::accept4(passiveListener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      fail(errnoText("accept4") + " of " + what);
      return false;
    }
    setNoDelay(fd.get());
    std::lock_guard lock(mutex_);
    ++passiveAccepted_;
    out = std::move(fd);
    return true;
  }
  PortTarget target;
  {
    std::lock_guard lock(mutex_);
    if (ports_.empty()) {
      failures_.push_back("a data step without a PORT, EPRT, PASV or EPSV before it");
      return false;
    }
    target = ports_.back();
  }
  // Runs in the server's thread with the lock released, so the callback may use the getters. The
  // passive path does not call it.
  if (data.beforeConnect) data.beforeConnect(target.port);
  sockaddr_storage peer{};
  socklen_t peerLength = 0;
  if (!socketAddress(target.host, target.port, peer, peerLength)) {
    fail("PORT names no address: " + target.host);
    return false;
  }
  // Non-blocking, so that a connect nobody answers ends by timeout or stop() rather than hanging
  // the thread.
  UniqueFd fd(::socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    fail(errnoText("socket"));
    return false;
  }
  // Binding first sets the source address the client sees, with the port left to the kernel. The
  // family must be that of the target, or the connect could not work.
  if (!data.from.empty()) {
    sockaddr_storage local{};
    socklen_t localLength = 0;
    if (!socketAddress(data.from, 0, local, localLength) || local.ss_family != peer.ss_family) {
      fail("not an address of the data connection's family: " + data.from);
      return false;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
      fail(errnoText("bind") + " to " + data.from);
      return false;
    }
  }
  const std::string where = target.host + ":" + std::to_string(target.port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), peerLength) != 0) {
    if (errno != EINPROGRESS) {
      fail(errnoText("connect") + " to the client's data port " + where);
      return false;
    }
    if (!waitFor(fd.get(), POLLOUT, timeout_, "the data connection to " + where)) return false;
    // POLLOUT tells that the connect has ended, not that it succeeded; SO_ERROR holds the outcome.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      // The client may refuse a foreign connection before its connect is
      // seen to complete here.
      if (!data.from.empty()) return true;
      fail("connect to the client's data port " + where + ": " + std::strerror(error));
      return false;
    }
  }
  setNoDelay(fd.get());
  out = std::move(fd);
  return true;
}

bool ScriptedServer::endData(UniqueFd& data, DataEnd end) {
  switch (end) {
    case DataEnd::Close:
      data.reset();
      return true;
    case DataEnd::Reset:
      resetOnClose(data.get());
      data.reset();
      return true;
    case DataEnd::Hold:
      // Keeps the connection open after the step, so the client sees no end of data; run() closes
      // it when it finishes.
      held_.push_back(std::move(data));
      return true;
  }
  return true;
}

bool ScriptedServer::playList(const Step& step) {
  {
    std::lock_guard lock(mutex_);
    // Counted before a reply goes out, so a test that has seen the reply finds the LIST counted.
    ++listCount_;
  }
  const DataStep& data = step.data;
  UniqueFd channel;
  auto openAndSend = [&] {
    if (data.connectDelay.count() > 0 && !sleepFor(data.connectDelay)) return false;
    if (!dataConnection(data, channel)) return false;
    // A connection from a foreign address is refused by the client, maybe
    // before its bytes are out: that ends the data step, not the session.
    if (!data.from.empty() || data.connectDelay.count() > 0) {
      // After a refused connect the channel is empty and there is nothing to send to. A delayed
      // connection is treated alike, as the client may have given up by then. The endless listing
      // is not sent on this path.
      if (channel) sendRefusable(channel.get(), data.lines, data.cut);
      return true;
    }
    if (!sendBytes(channel.get(), data.lines, data.cut)) return false;
    return data.endless.empty() || sendUntilClosed(channel.get(), data.endless);
  };
  const int fd = control_.get();
  // With no data connection, both replies simply follow each other on the control connection.
  if (!data.connect) {
    return sendBytes(fd, step.reply, {}) && sendBytes(fd, step.final, {});
  }
  // The order of the && chains is the order on the wire, and the first failure keeps the rest from
  // being sent.
  switch (data.order) {
    case DataOrder::BeforePreliminary:
      return openAndSend() && endData(channel, data.end) && sleepFor(data.gap) &&
             sendBytes(fd, step.reply, {}) && sendBytes(fd, step.final, {});
    case DataOrder::CloseThenFinal:
      return sendBytes(fd, step.reply, {}) && openAndSend() && endData(channel, data.end) &&
             sleepFor(data.gap) && sendBytes(fd, step.final, {});
    case DataOrder::FinalThenClose:
      return sendBytes(fd, step.reply, {}) && openAndSend() && sendBytes(fd, step.final, {}) &&
             sleepFor(data.gap) && endData(channel, data.end);
  }
  return false;
}

// Answers commands from tree_ until the client closes, which returns true; a failed wait or send
// returns false. A command it does not know is recorded as a failure, yet answered, so the session
// goes on.
bool ScriptedServer::serveTree() {
  const int fd = control_.get();
  std::string cwd = "/";
  bool freshPort = false;  // a PORT or EPRT since the last LIST
  for (;;) {
    // A whole line held already came before the last reply went out.
    const bool sentBeforeAnswer = pending_.find('\n') != std::string::npos;
    std::string line;
    switch (readCommand("the next command in serve mode", timeout_, line)) {
      case ReadResult::Closed:
        return true;
      case ReadResult::Failed:
        return false;
      case ReadResult::Line:
        break;
    }
    const bool active = line.rfind("PORT ", 0) == 0 || line.rfind("EPRT ", 0) == 0;
    if (active) {
      freshPort = true;
      const std::string reply = tree_.active == ActiveMode::Refuse ? "500 Illegal PORT command.\r\n"
                                : line[0] == 'P'                   ? "200 PORT command successful.\r\n"
                                                                   : "200 EPRT command successful.\r\n";
      if (!sendBytes(fd, reply, {})) return false;
      continue;
    }
    if (line == "PASV" || line == "EPSV") {
      const bool extended = line == "EPSV";
      std::string reply = "500 Unknown command.\r\n";
      // The 500 reply stands unless the tree allows this command; openPassive() then replaces it.
      if ((extended ? tree_.epsv : tree_.pasv) && !openPassive(extended, tree_.pasvAddress, reply)) return false;
      if (!sendBytes(fd, reply, {})) return false;
      continue;
    }
    // CWD asks whether a directory that listed empty can be entered, or
    // enters one whose name LIST cannot take; a bare LIST lists it then.
    if (line.rfind("CWD ", 0) == 0) {
      // The name must equal a key of the listings. After a failed CWD the old folder stays current
      // for a bare LIST.
      const bool known = tree_.listings.count(line.substr(4)) != 0;
      if (known) cwd = line.substr(4);
      if (!sendBytes(fd, known ? "250 Directory successfully changed.\r\n" : "550 Failed to change directory.\r\n", {}))
        return false;
      continue;
    }
    if (line == "ABOR") {
      // What a server says once the LIST it gave up on has ended.
      if (!sendBytes(fd, "225 No transfer to ABOR.\r\n", {})) return false;
      continue;
    }
    if (line != "LIST" && line.rfind("LIST ", 0) != 0) {
      fail("unexpected command in serve mode: \"" + shown(line) + "\"");
      if (!sendBytes(fd, "500 Unknown command.\r\n", {})) return false;
      continue;
    }
    // "LIST /a" yields "/a", from index 5; a bare LIST takes the current folder.
    const std::string path = line.size() > 5 ? line.substr(5) : cwd;
    int count;
    {
      std::lock_guard lock(mutex_);
      // Refused LISTs count as well, and refuseEvery relies on that: with 3, numbers 3, 6 and 9
      // are refused. A client that retries gets the next number, so its retry passes when
      // refuseEvery is above 1.
      count = ++listCount_;
      listed_.push_back(path);
    }
    // Clears the mark before the refusals below, so one PORT covers one LIST even if that LIST is
    // refused.
    const bool ownPort = std::exchange(freshPort, false);
    if (tree_.refuseSentTogether && sentBeforeAnswer) {
      if (!sendBytes(fd, "503 Incorrect sequence of commands: must send PORT or PASV before LIST\r\n", {})) return false;
      continue;
    }
    // A passive listener is exempt: it stays open and can take several transfers.
    if (tree_.portPerTransfer && !passiveListener_ && !ownPort) {
      if (!sendBytes(fd, "425 Cannot open data connection.\r\n", {})) return false;
      continue;
    }
    if (tree_.refuseEvery > 0 && count % tree_.refuseEvery == 0) {
      if (!sendBytes(fd, "425 Can't open data connection.\r\n", {})) return false;
      continue;
    }
    const auto found = tree_.listings.find(path);
    if (found == tree_.listings.end()) {
      if (!sendBytes(fd, "550 Failed to open directory.\r\n", {})) return false;
      continue;
    }
    if (!passiveListener_ && tree_.active == ActiveMode::NeverConnect) {
      // Preliminary reply, then nothing: the client must give up on its own.
      if (!sendBytes(fd, "150 Here comes the directory listing.\r\n", {})) return false;
      continue;
    }
    if (tree_.listPause.count() > 0 && !sleepFor(tree_.listPause)) return false;
    DataStep data{.lines = found->second, .gap = ServeGap};
    UniqueFd channel;
    // The data connection is closed before the 226 goes out, so the client sees the listing end
    // before the final reply.
    if (!sendBytes(fd, "150 Here comes the directory listing.\r\n", {}) ||
        !dataConnection(data, channel) || !sendBytes(channel.get(), data.lines, {}) ||
        !endData(channel, DataEnd::Close) || !sendBytes(fd, "226 Directory send OK.\r\n", {}))
      return false;
  }
}

void ScriptedServer::drainAfterScript() {
  // The client is expected to end on its own (it sends no QUIT); anything it
  // still sends is a command the script did not foresee.
  for (;;) {
    std::string line;
    switch (readCommand("the client to close", Forever, line)) {
      case ReadResult::Closed:
      case ReadResult::Failed:
        return;
      case ReadResult::Line:
        fail("unexpected command after the end of the script: \"" + shown(line) + "\"");
        return;
    }
  }
}

// The thread's body. played turns false at the first failed step; closed means the script itself
// ended the connection, or the client left serve mode, so there is no client close to wait for.
void ScriptedServer::run() {
  bool played = acceptClient();
  bool closed = false;
  for (std::size_t i = 0; played && i < steps_.size() && !closed; ++i) {
    const Step& step = steps_[i];
    const std::string what = "step " + std::to_string(i + 1) + " (" + shown(step.expect.text) + ")";
    std::string line;
    switch (step.kind) {
      case StepKind::Send:
        played = sendBytes(control_.get(), step.reply, step.cut);
        break;
      case StepKind::Expect:
      case StepKind::List: {
        const ReadResult result = readCommand(what, timeout_, line);
        // readCommand() reports a close without recording it; in the middle of a script it is a
        // failure.
        if (result == ReadResult::Closed)
          fail("the client closed the connection while the script waited for " + what);
        played = result == ReadResult::Line && checkCommand(step.expect, line);
        if (played) {
          played = step.kind == StepKind::Expect ? sendBytes(control_.get(), step.reply, step.cut)
                                                 : playList(step);
        }
        break;
      }
      case StepKind::Passive: {
        const ReadResult result = readCommand(what, timeout_, line);
        if (result == ReadResult::Closed)
          fail("the client closed the connection while the script waited for " + what);
        std::string reply;
        played = result == ReadResult::Line && checkCommand(step.expect, line) &&
                 openPassive(step.expect.text == "EPSV", step.reply, reply) && sendBytes(control_.get(), reply, {});
        break;
      }
      case StepKind::Pause:
        played = sleepFor(step.time);
        break;
      case StepKind::Close:
        control_.reset();
        // Only an accept() directly after lets the script go on with a new connection.
        closed = i + 1 == steps_.size() || steps_[i + 1].kind != StepKind::Accept;
        break;
      case StepKind::Reset:
        resetOnClose(control_.get());
        control_.reset();
        closed = i + 1 == steps_.size() || steps_[i + 1].kind != StepKind::Accept;
        break;
      case StepKind::Accept:
        // Bytes left from the previous connection must not be read as commands of the new one.
        pending_.clear();
        played = acceptClient();
        break;
      case StepKind::Serve:
        played = serveTree();
        closed = played;  // the client has gone
        break;
    }
  }
  if (played) {
    // Set before the drain, so complete() need not wait for the client's close. The script counts
    // as complete even if the drain then records an unexpected command.
    std::lock_guard lock(mutex_);
    complete_ = true;
    finishedSignal_.notify_all();
  }
  if (played && !closed) drainAfterScript();
  // Whatever the client sent before a stop() still counts as received.
  if (control_) {
    char buffer[ReceiveChunk];
    ssize_t n;
    // MSG_DONTWAIT takes what has already arrived and ends the loop when nothing is left, without
    // waiting for the client.
    while ((n = ::recv(control_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      std::lock_guard lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  control_.reset();
  // Held data connections close before finished_ is set, so they are gone by the time
  // waitFinished() returns true.
  held_.clear();
  std::lock_guard lock(mutex_);
  finished_ = true;
  finishedSignal_.notify_all();
}

}  // namespace fixture
