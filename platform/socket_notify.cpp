#include "platform/socket_notify.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/deferred_calls.h"
#include "platform/loop.h"

namespace plat {
namespace {

thread_local int lastErrorValue = 0;

// What the layer knows of one socket. A notification is re-enabled only by
// the call that consumes it; the flags below are those re-enabling points.
struct SocketEntry {
  Socket fd = InvalidSocket;
  int pollEvents = 0;  // what the kernel's set holds for it (UV_ flags); 0: not in it
  int wantEvents = 0;  // what it should hold from the next wait on
  bool dirty = false;  // the two differ, or did when it was last changed
  std::uint32_t generation = 0;  // tells its events from a closed namesake's

  // The handler its events are for and the lifetime of its owner: an ended
  // owner takes no more of them.
  SocketHandler* handler = nullptr;
  std::weak_ptr<const void> owner;
  long mask = 0;

  bool hasTarget() const { return handler != nullptr; }
  void clearTarget() {
    handler = nullptr;
    owner.reset();
    mask = 0;
  }

  bool listening = false;
  bool nonBlocking = false;    // known, so a new selection needs no fcntl
  bool connecting = false;     // a non-blocking connect is under way
  bool connected = false;
  bool readReported = false;   // readable seen; waits for a recv
  bool acceptReported = false; // pending connection seen; waits for an accept
  bool writeRecorded = false;  // one FdWrite owed: after connect or a blocked send
  bool closeReported = false;  // FdClose comes once
  // Readable (or a pending connection) was seen again before the program
  // took the last report: only then is the socket no longer watched. A
  // program that takes each report before the next poll never makes the
  // watch change, which saves a system call or two per event.
  bool quiet = false;
  bool dead = false;           // an error ended it: nothing more to report
  bool promptAcks = false;     // each read asks for quick acknowledgements again
  bool ackOwed = false;        // read since the last send: quick acknowledgements are asked before the next wait
  // Made by openStreamSocket and neither connected nor listening since: a
  // selection need not ask the kernel what it is, nor its flags.
  bool madeHere = false;
  int closeError = 0;          // a reset the program met in its own recv
};

std::unordered_map<Socket, std::unique_ptr<SocketEntry>>& table() {
  static std::unordered_map<Socket, std::unique_ptr<SocketEntry>> sockets;
  return sockets;
}

SocketEntry* findEntry(Socket s) {
  auto it = table().find(s);
  return it == table().end() ? nullptr : it->second.get();
}

SocketEntry& entryFor(Socket s) {
  auto& slot = table()[s];
  if (!slot) {
    slot = std::make_unique<SocketEntry>();
    slot->fd = s;
  }
  return *slot;
}

// Linux leaves quick-acknowledgement mode by itself (on our next send, for
// one), so the option is set again after each read; setting it also sends
// an acknowledgement that is being held back.
#ifdef TCP_QUICKACK
void askQuickAck(Socket s) {
  const int on = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}
#else
void askQuickAck(Socket) {}
#endif

int fail(int error) {
  lastErrorValue = error;
  return SocketError;
}

int socketError(Socket s) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// `hungUp`: the kernel reported a hang-up with the events.
void onSocketEvents(SocketEntry& e, int status, int events, bool hungUp = false);

// Every watched socket is in one epoll set of our own, and libuv's own set
// is in it too, as one descriptor: while a socket is watched the loop waits
// here, once for both, and libuv runs only when its descriptor or its next
// timer says so (libuv watching our set took two waits for each wake-up).
// What a socket should be watched for is recorded at once and given to the
// kernel just before the loop waits, so that a data connection joins the
// set with one system call and leaves it with its close; libuv's own poll
// handles took five calls for each one.
class WatchSet {
 public:
  void want(SocketEntry& e, int events) {
    e.wantEvents = events;
    if (events == e.pollEvents || e.dirty) return;
    e.dirty = true;
    dirty_.push_back(e.fd);
  }

  // The socket is closed: the kernel has dropped it from the set.
  void closed(SocketEntry& e) {
    e.wantEvents = 0;
    e.dirty = false;
    if (e.pollEvents == 0) return;
    e.pollEvents = 0;
    --watched_;
  }

  // A socket with promptAcks read since it last sent. A read the program
  // answers before the loop waits needs no acknowledgement of its own: what
  // it sends carries it. The others ask for quick acknowledgements then,
  // microseconds after the read, not 40 ms.
  void oweAck(SocketEntry& e) {
    if (e.ackOwed) return;
    e.ackOwed = true;
    owedAcks_.push_back(e.fd);
  }

  // Gives the kernel what changed since the last wait.
  void flush() {
    for (const Socket fd : owedAcks_) {
      SocketEntry* e = findEntry(fd);
      if (e == nullptr || !e->ackOwed) continue;
      e->ackOwed = false;
      askQuickAck(fd);
    }
    owedAcks_.clear();
    for (const Socket fd : dirty_) {
      SocketEntry* e = findEntry(fd);
      if (e == nullptr || !e->dirty) continue;
      e->dirty = false;
      if (e->wantEvents != e->pollEvents) apply(*e);
    }
    dirty_.clear();
  }

  // One wait for the sockets and libuv's events together, then libuv's
  // turn when it is due. False, having waited for nothing, when no socket
  // is watched: libuv then waits alone.
  bool wait() {
    if (watched_ == 0 || !open()) return false;
    uv_loop_t* loop = detail::loop();
    uv_update_time(loop);
    // Nothing of libuv's own that could end a wait: the sockets alone.
    const int timeout = uv_loop_alive(loop) ? uv_backend_timeout(loop) : -1;
    epoll_event ready[ReadyAtOnce];
    const int n = detail::retryEintr([&] { return ::epoll_wait(fd_, ready, ReadyAtOnce, timeout); });
    // A timer that is due, work libuv has queued, or a failed wait.
    bool libuvDue = n <= 0 || timeout == 0;
    for (int i = 0; i < n; ++i) {
      if (ready[i].data.u64 == LibuvEvents) {
        libuvDue = true;
        continue;
      }
      deliver(ready[i]);
    }
    if (libuvDue) uv_run(loop, UV_RUN_NOWAIT);
    return true;
  }

 private:
  void apply(SocketEntry& e) {
    if (!open()) return;
    const int want = e.wantEvents;
    epoll_event ev{};
    ev.events = epollEvents(want);
    if (e.pollEvents == 0) {
      // 0 marks libuv's descriptor.
      if (++generations_ == 0) ++generations_;
      e.generation = generations_;
    }
    ev.data.u64 = (static_cast<std::uint64_t>(e.generation) << 32) | static_cast<std::uint32_t>(e.fd);
    const int op = want == 0 ? EPOLL_CTL_DEL : e.pollEvents == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(fd_, op, e.fd, &ev) != 0 && want != 0) {
      // A number closed behind the layer's back and made again: the set
      // lost it, or still holds it.
      const int again = errno == ENOENT ? EPOLL_CTL_ADD : errno == EEXIST ? EPOLL_CTL_MOD : -1;
      if (again < 0 || ::epoll_ctl(fd_, again, e.fd, &ev) != 0) return;
    }
    if (e.pollEvents == 0 && want != 0) ++watched_;
    if (e.pollEvents != 0 && want == 0) --watched_;
    e.pollEvents = want;
  }

  static std::uint32_t epollEvents(int want) {
    std::uint32_t events = 0;
    if (want & UV_READABLE) events |= EPOLLIN;
    if (want & UV_WRITABLE) events |= EPOLLOUT;
    if (want & UV_DISCONNECT) events |= EPOLLRDHUP;
    return events;
  }

  bool open() {
    if (fd_ >= 0) return true;
    fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd_ < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = LibuvEvents;
    if (::epoll_ctl(fd_, EPOLL_CTL_ADD, uv_backend_fd(detail::loop()), &ev) != 0) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }

  void deliver(const epoll_event& ev);

  static constexpr int ReadyAtOnce = 64;
  // The tag of libuv's descriptor: no socket's generation is 0.
  static constexpr std::uint64_t LibuvEvents = 0;

  int fd_ = -1;
  int watched_ = 0;
  std::uint32_t generations_ = 0;
  std::vector<Socket> dirty_;
  std::vector<Socket> owedAcks_;
};

WatchSet& watchSet() {
  static WatchSet set;
  return set;
}

void WatchSet::deliver(const epoll_event& ev) {
  const auto fd = static_cast<Socket>(ev.data.u64 & 0xFFFFFFFFu);
  SocketEntry* e = findEntry(fd);
  // An earlier event of this batch may have closed it, or its number may
  // belong to a socket made since.
  if (e == nullptr || e->pollEvents == 0 || e->generation != static_cast<std::uint32_t>(ev.data.u64 >> 32)) return;
  // As poll(2) reports them: a hang-up or an error makes every watched
  // condition hold, so the next read or write meets it. Only what is wanted
  // now counts; the kernel may not have heard of a change yet.
  int events = 0;
  const std::uint32_t got = ev.events;
  if (got & (EPOLLERR | EPOLLHUP)) events = e->pollEvents;
  if (got & EPOLLIN) events |= UV_READABLE;
  if (got & EPOLLOUT) events |= UV_WRITABLE;
  if (got & EPOLLRDHUP) events |= UV_DISCONNECT;
  events &= e->wantEvents;
  if (got & EPOLLERR) {
    // Watching stops on an error; the socket's own error says what it was.
    want(*e, 0);
    onSocketEvents(*e, UV_EBADF, 0);
    return;
  }
  if (events != 0) onSocketEvents(*e, 0, events, (got & EPOLLHUP) != 0);
}

void stopPolling(SocketEntry& e) { watchSet().want(e, 0); }

void update(SocketEntry& e);

void deliverTo(SocketHandler& h, Socket fd, long code, int error) {
  switch (code) {
    case FdRead: h.socketReadable(fd); return;
    case FdWrite: h.socketWritable(fd); return;
    case FdAccept: h.socketAccepted(fd); return;
    case FdConnect: h.socketConnected(fd, error); return;
    case FdClose: h.socketClosed(fd, error); return;
    default: return;
  }
}

// Queues one notification; an owner that has gone takes no more of them.
void notify(SocketEntry& e, long code, int error) {
  if (!(e.mask & code) || e.handler == nullptr) return;
  if (e.owner.expired()) {
    e.clearTarget();
    return;
  }
  SocketHandler* h = e.handler;
  const Socket fd = e.fd;
  // The code in the top byte, the error below it: the captures fit the
  // function object's own room, so an event costs no allocation.
  const std::uint32_t packed = (static_cast<std::uint32_t>(code) << 24) | (static_cast<std::uint32_t>(error) & 0xFFFFFFu);
  detail::queueCall(e.owner, [h, fd, packed] {
    deliverTo(*h, fd, static_cast<long>(packed >> 24), static_cast<int>(packed & 0xFFFFFFu));
  });
}

void finishConnect(SocketEntry& e, int error) {
  e.connecting = false;
  if (error != 0) {
    e.dead = true;
    notify(e, FdConnect, error);
    return;
  }
  e.connected = true;
  e.writeRecorded = true;
  notify(e, FdConnect, 0);
}

// `peerClosed`: the peer may have ended its side, so a peek must tell data
// from the end; otherwise readable means data (or an error the recv meets).
void onReadable(SocketEntry& e, bool peerClosed) {
  if (e.listening) {
    if (e.acceptReported) {
      e.quiet = true;
      return;
    }
    e.acceptReported = true;
    notify(e, FdAccept, 0);
    return;
  }
  if (!e.connected || e.closeReported) return;
  if (e.readReported) {
    e.quiet = true;
    return;
  }
  if (!peerClosed) {
    e.readReported = true;
    notify(e, FdRead, 0);
    return;
  }
  char probe;
  ssize_t n = detail::retryEintr(
      [&] { return ::recv(e.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT); });
  if (n > 0) {
    // Stays quiet until the program has received: no spinning on readable.
    e.readReported = true;
    notify(e, FdRead, 0);
  } else if (n == 0) {
    // Only reached once everything before the close has been received.
    e.closeReported = true;
    notify(e, FdClose, e.closeError);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    e.closeReported = true;
    e.dead = true;
    notify(e, FdClose, errno);
  }
}

void onSocketEvents(SocketEntry& e, int status, int events, bool hungUp) {
  if (status < 0) {
    int error = socketError(e.fd);
    if (e.connecting) {
      finishConnect(e, error != 0 ? error : ECONNREFUSED);
    } else if (error != 0 && !e.closeReported && !e.listening) {
      e.closeReported = true;
      e.dead = true;
      notify(e, FdClose, error);
    } else {
      onReadable(e, true);
    }
    update(e);
    return;
  }
  // Writable with neither an error nor a hang-up: the connect has worked
  // (the kernel sets a failed one's error before it reports it), so its
  // error need not be asked for, one system call per passive listing.
  if ((events & UV_WRITABLE) && e.connecting) finishConnect(e, hungUp ? socketError(e.fd) : 0);
  if ((events & UV_WRITABLE) && e.connected && e.writeRecorded && !e.dead) {
    e.writeRecorded = false;
    notify(e, FdWrite, 0);
  }
  if ((events & (UV_READABLE | UV_DISCONNECT)) && !e.dead) onReadable(e, (events & UV_DISCONNECT) != 0);
  update(e);
}

// Watches only for what can currently be reported.
void update(SocketEntry& e) {
  int want = 0;
  if (e.mask != 0 && e.hasTarget() && !e.dead) {
    if (e.listening && !(e.acceptReported && e.quiet) && (e.mask & FdAccept)) want |= UV_READABLE;
    if (e.connected && !(e.readReported && e.quiet) && !e.closeReported && (e.mask & (FdRead | FdClose)))
      want |= UV_READABLE | UV_DISCONNECT;
    if (e.connecting || (e.connected && e.writeRecorded && (e.mask & FdWrite)))
      want |= UV_WRITABLE;
  }
  watchSet().want(e, want);
}

// A socket just made has no status flags but this one to keep.
int setNonBlocking(Socket s, bool madeHere) {
  if (madeHere) return detail::retryEintr([&] { return ::fcntl(s, F_SETFL, O_NONBLOCK); });
  int flags = detail::retryEintr([&] { return ::fcntl(s, F_GETFL); });
  if (flags == -1) return -1;
  if (flags & O_NONBLOCK) return 0;
  return detail::retryEintr([&] { return ::fcntl(s, F_SETFL, flags | O_NONBLOCK); });
}

}  // namespace

namespace detail {
void flushSocketWatches() { watchSet().flush(); }
bool waitWithSockets() { return watchSet().wait(); }
}  // namespace detail

int lastError() { return lastErrorValue; }
void setLastError(int error) { lastErrorValue = error; }

Socket openStreamSocket() { return openStreamSocket(false); }

Socket openStreamSocket(bool ipv6) {
  Socket s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s == InvalidSocket) {
    lastErrorValue = errno;
    return s;
  }
  if (SocketEntry* stale = findEntry(s)) {
    // The number was closed without closeSocket: nothing known of it holds.
    watchSet().closed(*stale);
    stale->nonBlocking = stale->connected = stale->listening = stale->connecting = stale->promptAcks = false;
    stale->ackOwed = false;
  }
  entryFor(s).madeHere = true;
  return s;
}

namespace {

// Where a selection's notifications go.
struct Target {
  SocketHandler* handler = nullptr;
  const CallTarget* owner = nullptr;
};

int selectFor(Socket s, const Target& to, long mask) {
  SocketEntry* found = findEntry(s);
  const bool madeHere = found != nullptr && found->madeHere;
  const bool known = found != nullptr && !madeHere;
  if (!(found != nullptr && found->nonBlocking)) {
    if (setNonBlocking(s, madeHere) != 0) return fail(errno);
  }
  SocketEntry& e = entryFor(s);
  e.nonBlocking = true;
  if (mask == 0 || to.handler == nullptr) {
    e.clearTarget();
    stopPolling(e);
    return 0;
  }
  if (to.owner == nullptr || to.owner->ended()) return fail(EINVAL);
  // An accepted socket is known to be connected, one just made to be
  // neither connected nor listening; others are asked.
  if (!e.connecting && !e.connected && !madeHere) {
    int accepting = 0;
    socklen_t length = sizeof accepting;
    if (::getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0)
      e.listening = accepting != 0;
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    bool nowConnected = ::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    // A socket connected before the layer saw it still owes its first FdWrite.
    if (nowConnected && !known) e.writeRecorded = true;
    if (nowConnected) e.connected = true;
  }
  e.clearTarget();
  e.handler = to.handler;
  e.owner = to.owner->lifetime();
  e.mask = mask;
  // A new selection reports conditions that hold now, as the first one did.
  e.readReported = false;
  e.acceptReported = false;
  update(e);
  return 0;
}

}  // namespace

int watchSocket(Socket s, SocketHandler& handler, const CallTarget& owner, long mask) {
  return selectFor(s, Target{&handler, &owner}, mask);
}

int unwatchSocket(Socket s) { return selectFor(s, Target{}, 0); }

int sockConnect(Socket s, const NetAddress& to) {
  // Not retried on EINTR: the connect goes on in the background and its
  // outcome arrives as FdConnect.
  int r = ::connect(s, to.raw(), to.rawLength());
  SocketEntry& e = entryFor(s);
  e.madeHere = false;
  if (r == 0) {
    e.connected = true;
    e.writeRecorded = true;
    update(e);
    return 0;
  }
  if (errno == EINPROGRESS || errno == EINTR) {
    e.connecting = true;
    e.dead = false;
    update(e);
    return fail(ErrWouldBlock);
  }
  return fail(errno);
}

int sockBind(Socket s, const NetAddress& at) {
  if (::bind(s, at.raw(), at.rawLength()) != 0) return fail(errno);
  return 0;
}

int sockListen(Socket s, int backlog) {
  if (::listen(s, backlog) != 0) return fail(errno);
  SocketEntry& e = entryFor(s);
  e.madeHere = false;
  e.listening = true;
  e.connected = false;
  update(e);
  return 0;
}

Socket sockAccept(Socket listener, NetAddress* peer) {
  NetAddress from;
  socklen_t length = NetAddress::Capacity;
  SocketEntry* l = findEntry(listener);
  int flags = SOCK_CLOEXEC | (l != nullptr && l->mask != 0 ? SOCK_NONBLOCK : 0);
  Socket s = detail::retryEintr(
      [&] { return ::accept4(listener, from.rawForWriting(), &length, flags); });
  if (l != nullptr) {
    // Accepting re-enables FdAccept even when it failed.
    l->acceptReported = false;
    l->quiet = false;
    update(*l);
  }
  if (s == InvalidSocket) {
    lastErrorValue = errno == EAGAIN ? ErrWouldBlock : errno;
    return InvalidSocket;
  }
  from.setRawLength(length);
  if (peer != nullptr) *peer = from;
  SocketEntry& e = entryFor(s);
  e.connected = true;
  e.writeRecorded = true;
  e.nonBlocking = (flags & SOCK_NONBLOCK) != 0;
  e.listening = e.connecting = false;
  if (l != nullptr && l->mask != 0) {
    // An accepted socket takes over the listener's selection.
    e.handler = l->handler;
    e.owner = l->owner;
    e.mask = l->mask;
    update(e);
  }
  return s;
}

long sockRecv(Socket s, void* buffer, std::size_t length) {
  ssize_t n = detail::retryEintr([&] { return ::recv(s, buffer, length, 0); });
  int error = errno;
  if (SocketEntry* e = findEntry(s)) {
    e->readReported = false;  // receiving re-enables FdRead
    e->quiet = false;
    // The kernel hands a reset's error out once; keep it for FdClose.
    if (n < 0 && error != EAGAIN && error != EINTR) e->closeError = error;
    if (n > 0 && e->promptAcks) watchSet().oweAck(*e);
    update(*e);
  }
  if (n < 0) return fail(error == EAGAIN ? ErrWouldBlock : error);
  return static_cast<long>(n);
}

void sockBufferedRead(Socket s, bool stillWaiting) {
  SocketEntry* e = findEntry(s);
  if (e == nullptr) return;
  e->readReported = false;
  e->quiet = false;
  // Reported as taken: the socket's own readable (or its end) stays unwatched
  // until the program has read what waits above it.
  if (stillWaiting && e->connected && !e->closeReported && !e->dead && e->hasTarget() &&
      (e->mask & FdRead)) {
    e->readReported = true;
    notify(*e, FdRead, 0);
  }
  update(*e);
}

long sockSend(Socket s, const void* buffer, std::size_t length) {
  ssize_t n = detail::retryEintr([&] { return ::send(s, buffer, length, MSG_NOSIGNAL); });
  if (n > 0) {
    // What was sent acknowledges what was read.
    if (SocketEntry* e = findEntry(s)) e->ackOwed = false;
  }
  if (n >= 0) return static_cast<long>(n);
  int error = errno == EAGAIN ? ErrWouldBlock : errno;
  if (error == ErrWouldBlock) {
    if (SocketEntry* e = findEntry(s)) {
      e->writeRecorded = true;  // the one event that re-enables FdWrite
      update(*e);
    }
  }
  return fail(error);
}

int sockSetOption(Socket s, int level, int name, const void* value, unsigned length) {
  if (::setsockopt(s, level, name, value, length) != 0) return fail(errno);
  return 0;
}

int sockName(Socket s, NetAddress& out) {
  socklen_t length = NetAddress::Capacity;
  if (::getsockname(s, out.rawForWriting(), &length) != 0) return fail(errno);
  out.setRawLength(length);
  return 0;
}

int sockPeerName(Socket s, NetAddress& out) {
  socklen_t length = NetAddress::Capacity;
  if (::getpeername(s, out.rawForWriting(), &length) != 0) return fail(errno);
  out.setRawLength(length);
  return 0;
}

int setOobInline(Socket s) {
  const int on = 1;
  return sockSetOption(s, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

namespace {
constexpr linger Abortive{1, 0};
}  // namespace

int setAcceptedOptions(Socket listener) {
  // The kernel copies a listener's socket options to each accepted socket.
  if (sockSetOption(listener, SOL_SOCKET, SO_LINGER, &Abortive, sizeof Abortive) == SocketError) return SocketError;
  return setOobInline(listener);
}

void setPromptAcks(Socket s) {
#ifdef TCP_QUICKACK
  const int on = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  askQuickAck(s);
  entryFor(s).promptAcks = true;
#else
  (void)s;
#endif
}

bool connectionWaiting(Socket listener) {
  pollfd watch{listener, POLLIN, 0};
  return detail::retryEintr([&] { return ::poll(&watch, 1, 0); }) > 0 && (watch.revents & POLLIN) != 0;
}

void closeAbortively(Socket s) {
  sockSetOption(s, SOL_SOCKET, SO_LINGER, &Abortive, sizeof Abortive);
  closeSocket(s);
}

void closeAcceptedAbortively(Socket s) { closeSocket(s); }

int closeSocket(Socket s) {
  auto it = table().find(s);
  if (it != table().end()) {
    watchSet().closed(*it->second);
    table().erase(it);
  }
  // Not retried: after EINTR the descriptor is already gone on Linux.
  if (::close(s) != 0) return fail(errno);
  return 0;
}

}  // namespace plat
