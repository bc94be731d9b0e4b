/*
 * Moves bytes for one connection, through TLS once `tls` is set and straight through the socket
 * before that, and reduces both kinds of result to the same four outcomes. The translators behind
 * receiveSome and sendSome also mark progress and report real errors. The tell functions queue
 * session events rather than call the session, and do nothing unless both `events` and `owner` are
 * set.
 */
#include "data/socket_endpoint.h"

#include <cerrno>

#include "output/error_report.h"
#include "output/trace_log.h"
#include "platform/socket_notify.h"

void SocketEndpoint::attachEndpoint(SessionEvents* toEvents, const plat::CallTarget* toOwner, plat::Socket socket,
                                    Failure* toFailure) {
  events = toEvents;
  owner = toOwner;
  sock = socket;
  failure = toFailure;
}

SocketEndpoint::Io SocketEndpoint::receiveSome(char* into, std::size_t room, std::size_t& got) {
  if (tls != nullptr) return tlsOutcome(tls->read(into, room, got), "recv", got);
  const Io io = outcome(plat::sockRecv(sock, into, room), "recv", got);
  // A plain receive of 0 bytes is the peer's orderly close; outcome() serves sends too, so it
  // calls that Moved and the case is sorted out here.
  return io == Io::Moved && got == 0 ? Io::PeerClosed : io;
}

SocketEndpoint::Io SocketEndpoint::sendSome(const char* from, std::size_t length, std::size_t& sent) {
  if (tls != nullptr) return tlsOutcome(tls->write(from, length, sent), "send", sent);
  return outcome(plat::sockSend(sock, from, length), "send", sent);
}

SocketEndpoint::Io SocketEndpoint::outcome(long n, const char* call, std::size_t& moved) {
  moved = 0;
  if (n < 0) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return Io::WouldBlock;
    reportSocketError(call, sock, error, failure);
    return Io::Failed;
  }
  progressed = true;
  moved = static_cast<std::size_t>(n);
  return Io::Moved;
}

SocketEndpoint::Io SocketEndpoint::tlsOutcome(plat::TlsResult result, const char* call, std::size_t& moved) {
  switch (result) {
    case plat::TlsResult::Done:
      progressed = true;
      return Io::Moved;
    // A TLS read may need to write first and a write to read, so either answer means try again
    // later.
    case plat::TlsResult::WantRead:
    case plat::TlsResult::WantWrite:
      moved = 0;
      return Io::WouldBlock;
    case plat::TlsResult::Closed:
      moved = 0;
      return Io::PeerClosed;
    case plat::TlsResult::Failed:
      break;
  }
  moved = 0;
  const int error = plat::lastError();
  // TLS can fail with no system error set; EPROTO then stands in for 0.
  reportSocketError(call, sock, error != 0 ? error : EPROTO, failure);
  tracef(TraceBasic, "TLS %s failed: %s", call, tls->error().c_str());
  return Io::Failed;
}

// Each call's captures fit the function object's own room: an event costs
// no allocation.
void SocketEndpoint::tellReply(int code) const {
  if (events == nullptr || owner == nullptr) return;
  // Capturing this copy instead of `this` means the queued call never reads the endpoint.
  SessionEvents* to = events;
  plat::defer(*owner, [to, code] { to->onReply(code); });
}

void SocketEndpoint::tellCommandSent() const {
  if (events == nullptr || owner == nullptr) return;
  SessionEvents* to = events;
  plat::defer(*owner, [to] { to->onCommandSent(); });
}

void SocketEndpoint::tellControlClosed() const {
  if (events == nullptr || owner == nullptr) return;
  SessionEvents* to = events;
  plat::defer(*owner, [to] { to->onControlClosed(); });
}
