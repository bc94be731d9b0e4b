/*
 * Accepts client connections on a loopback port and copies bytes both ways between each client and
 * a server chosen by arrival order. One thread does this, polling the sockets in run(), opening
 * pairs in take() and moving data in pass(). start() fills in the pipe, listener and port before
 * that thread exists, and the relays belong to the thread, so the mutex guards just the connection
 * count. The destructor writes a byte to the pipe, which ends the loop, then joins.
 */
#include "tests/support/connection_splitter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fixture {

namespace {

constexpr std::size_t RelayChunk = 4096;

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The peer sees a reset, not an orderly end, when the fd is closed.
void resetOnClose(int fd) {
  // Linger on with a time of zero makes close() drop unsent data and send a reset.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// send() may take part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
// vanished peer into an error return; a SIGPIPE would end the whole test program.
bool sendAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ConnectionSplitter::ConnectionSplitter(std::vector<int> ports) : ports_(std::move(ports)) {
  // take() computes ports_.size() - 1, which would wrap around for an empty list.
  if (ports_.empty()) throw std::logic_error("ConnectionSplitter without a server");
}

ConnectionSplitter::~ConnectionSplitter() {
  if (wakeWrite_) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
}

void ConnectionSplitter::start() {
  if (thread_.joinable()) throw std::logic_error("ConnectionSplitter started twice");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(std::strerror(errno));
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);
  // CLOEXEC: the client, a child, must not hold the relay's sockets open.
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throw std::runtime_error(std::strerror(errno));
  // Port 0 lets the kernel choose; getsockname() below then overwrites the address with the real
  // port.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_.get(), 8) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("splitter listener: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

int ConnectionSplitter::connections() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

void ConnectionSplitter::take() {
  UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!client) return;
  int turn;
  {
    std::lock_guard lock(mutex_);
    // Counted before the server is reached, so a failed connect still uses up its turn.
    turn = taken_++;
  }
  // With ports {5001, 5002}, turns 0, 1 and 2 go to 5001, 5002 and 5002.
  const int port = ports_[std::min(static_cast<std::size_t>(turn), ports_.size() - 1)];
  UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  if (!server || ::connect(server.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    resetOnClose(client.get());
    return;
  }
  int one = 1;
  ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(server.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  relays_.push_back(Relay{std::move(client), std::move(server)});
}

bool ConnectionSplitter::pass(Relay& relay, bool clientSide) {
  const int from = clientSide ? relay.client.get() : relay.server.get();
  const int to = clientSide ? relay.server.get() : relay.client.get();
  char buffer[RelayChunk];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n < 0) {
    // A reset on one side is a reset on the other.
    resetOnClose(to);
    return false;
  }
  // An end from one side closes just that direction; the other may still send, and the relay goes
  // once both have ended.
  if (n == 0) {
    ::shutdown(to, SHUT_WR);
    (clientSide ? relay.fromClient : relay.fromServer) = false;
    return relay.fromClient || relay.fromServer;
  }
  if (!sendAll(to, buffer, static_cast<std::size_t>(n))) {
    resetOnClose(from);
    return false;
  }
  return true;
}

void ConnectionSplitter::run() {
  for (;;) {
    // Slots 0 and 1 are the pipe and the listener; relay i has 2 + 2i for its client and 3 + 2i
    // for its server. poll() skips a descriptor of -1, so a side that has ended does not wake the
    // loop again and again.
    std::vector<pollfd> fds{{wakeRead_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    for (const Relay& r : relays_) {
      fds.push_back({r.fromClient ? r.client.get() : -1, POLLIN, 0});
      fds.push_back({r.fromServer ? r.server.get() : -1, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    // Relays first: a new one is not in this round's list.
    std::vector<Relay> kept;
    for (std::size_t i = 0; i < relays_.size(); ++i) {
      bool keep = true;
      if (fds[2 + 2 * i].revents != 0) keep = pass(relays_[i], true);
      if (keep && fds[3 + 2 * i].revents != 0) keep = pass(relays_[i], false);
      if (keep) kept.push_back(std::move(relays_[i]));
    }
    relays_ = std::move(kept);
    if (fds[1].revents != 0) take();
  }
}

}  // namespace fixture
