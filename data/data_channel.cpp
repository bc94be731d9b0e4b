#include "data/data_channel.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "output/error_report.h"
#include "platform/random_number.h"
#include "output/trace_log.h"
#include "platform/socket_notify.h"
#include "tree/mlsd_facts.h"

namespace {

constexpr long ListenerEvents = plat::FdRead | plat::FdWrite | plat::FdAccept | plat::FdClose;  // 0x2B
// An accepted connection never reports FdWrite: nothing is sent on it.
constexpr long DataEvents = plat::FdRead | plat::FdAccept | plat::FdClose;  // 0x29
constexpr unsigned LastPort = 65535;
// The number the trace gives a line's hand-over (a connect's, which neither
// a listener nor an accepted connection reports).
constexpr int LineHandOverEvent = plat::FdConnect;

unsigned short handleBits(plat::Socket s) { return static_cast<unsigned short>(s); }

}  // namespace

int DataChannel::init(SessionEvents* toEvents, const plat::CallTarget* toOwner, plat::SocketHandler* toSockets,
                      ListingReceiver* toReceiver, Failure* toFailure) {
  flags &= static_cast<std::uint16_t>(~ReceiveArmed);
  events = toEvents;
  owner = toOwner;
  sockets = toSockets;
  receiver = toReceiver;
  failure = toFailure;
  dataSocket = plat::InvalidSocket;
  return openListener();
}

int DataChannel::openListener() { return openListenerFor(false); }

void DataChannel::watch(plat::Socket s, long mask) {
  if (mask == 0 || sockets == nullptr || owner == nullptr) {
    plat::unwatchSocket(s);
    return;
  }
  plat::watchSocket(s, *sockets, *owner, mask);
}

int DataChannel::openListenerFor(bool ipv6) {
  listenSocket = plat::openStreamSocket(ipv6);
  if (listenSocket == plat::InvalidSocket) {
    tracef(TraceBasic, "socket() error: %d", plat::lastError());
    return 0;
  }

  // No SO_REUSEADDR: an address in use is what moves the search to the next
  // port, so that two runs on one machine never share a listener. The search
  // starts at a random port of the range, so a server's session left from a
  // run that was killed does not find the next run's listener where it
  // connected before; it goes round the whole range before giving up.
  const unsigned span = LastPort - FirstDataPort + 1;
  const unsigned start = FirstDataPort + plat::randomBelow(span);
  unsigned candidate = start;
  for (;;) {
    const auto at = static_cast<std::uint16_t>(candidate);
    const plat::NetAddress address = ipv6 ? plat::NetAddress::anyIpv6(at) : plat::NetAddress::anyIpv4(at);
    if (plat::sockBind(listenSocket, address) != plat::SocketError) break;
    const int error = plat::lastError();
    candidate = candidate == LastPort ? FirstDataPort : candidate + 1;
    if (error != plat::ErrAddrInUse || candidate == start) {
      tracef(TraceBasic, "bind error: %d", error);
      return 0;
    }
  }
  port = static_cast<std::uint16_t>(candidate);
  if (plat::setAcceptedOptions(listenSocket) == plat::SocketError) {
    tracef(TraceBasic, "setsockopt error: %d", plat::lastError());
    return 0;
  }

  watch(listenSocket, ListenerEvents);
  if (plat::sockListen(listenSocket, ListenBacklog) == plat::SocketError) {
    tracef(TraceBasic, "listen error: %d", plat::lastError());
    return 0;
  }
  return 1;
}

int DataChannel::reopenListener(bool ipv6) {
  if (listenSocket != plat::InvalidSocket) plat::closeSocket(listenSocket);
  listenSocket = plat::InvalidSocket;
  return openListenerFor(ipv6);
}

int DataChannel::connectTo(const plat::NetAddress& target) {
  if (dataSocket != plat::InvalidSocket) closeData();
  dataSocket = plat::openStreamSocket(target.isIpv6());
  if (dataSocket == plat::InvalidSocket) {
    tracef(TraceBasic, "socket() error: %d", plat::lastError());
    return 0;
  }
  connecting = true;
  tracef(TraceSockets, "[%.4hx] Connecting to %s port %u", handleBits(dataSocket), target.text().c_str(),
         static_cast<unsigned>(target.port()));
  watch(dataSocket, DataEvents | plat::FdConnect);
  if (plat::sockConnect(dataSocket, target) == plat::SocketError) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return 1;
    return connectDone(static_cast<unsigned>(error));
  }
  // Connected at once: told as the platform tells a connect that ended.
  if (sockets != nullptr && owner != nullptr) {
    plat::SocketHandler* to = sockets;
    const plat::Socket made = dataSocket;
    plat::defer(*owner, [to, made] { to->socketConnected(made, 0); });
  }
  return 1;
}

void DataChannel::cancelConnect() {
  if (!connecting) return;
  connecting = false;
  watch(dataSocket, 0);
  plat::closeAbortively(dataSocket);
  dataSocket = plat::InvalidSocket;
}

int DataChannel::connectDone(unsigned error) {
  connecting = false;
  tracef(TraceSockets, "[%.4hx] Data connect: %u", handleBits(dataSocket), error);
  if (error != 0) {
    watch(dataSocket, 0);
    plat::closeAbortively(dataSocket);
    dataSocket = plat::InvalidSocket;
    tellConnected(error);
    return 1;
  }
  plat::setOobInline(dataSocket);
  passiveConnection = true;
  watch(dataSocket, DataEvents);
  attachReader(dataSocket);
  tellConnected(0);
  return 1;
}

void DataChannel::startTls() {
  const plat::TlsSession resume = controlTls != nullptr ? controlTls->session() : plat::TlsSession{};
  resumeOffered = static_cast<bool>(resume);
  dataTls = std::make_unique<plat::TlsEndpoint>(*tlsContext, dataSocket, tlsHost, resume);
  handshaking = true;
  watch(dataSocket, DataEvents | plat::FdWrite);
}

int DataChannel::continueHandshake() {
  switch (dataTls->handshake()) {
    case plat::TlsResult::WantRead:
    case plat::TlsResult::WantWrite:
      return 1;
    case plat::TlsResult::Done:
      break;
    case plat::TlsResult::Closed:
    case plat::TlsResult::Failed: {
      if (!passiveConnection) return refuseUnproved(dataTls->error().c_str());
      char text[FormatSize];
      formatText(text, "TLS on the data connection failed: %s",
                 dataTls->error().empty() ? "the server closed it" : dataTls->error().c_str());
      // The session decides what becomes of it (decideDataFailure).
      failedWith = DataFailure::TlsRefused;
      return reportError(text, failure);
    }
  }
  // A server that gave no session to resume (some never do) is known by its
  // certificate alone, which the handshake has checked.
  if (!passiveConnection && resumeOffered && !dataTls->resumed()) {
    return refuseUnproved("it did not resume the control connection's TLS session");
  }
  tracef(TraceSockets, "[%.4hx] Data connection secured (%s%s)", handleBits(dataSocket), dataTls->protocol().c_str(),
         dataTls->resumed() ? ", session resumed" : "");
  handshaking = false;
  lineReader.tls = dataTls.get();
  watch(dataSocket, DataEvents);
  if (!passiveConnection) announce();
  if ((flags & ReceiveArmed) == 0) return 1;
  announce();
  return lineReader.beginData();
}

void DataChannel::releaseDataSocket() {
  watch(dataSocket, 0);
  if (passiveConnection) {
    plat::closeAbortively(dataSocket);
  } else {
    plat::closeAcceptedAbortively(dataSocket);
  }
  dataSocket = plat::InvalidSocket;
  lineReader.tls = nullptr;
  dataTls.reset();
  handshaking = false;
}

void DataChannel::dropUnannounced(const char* why) {
  tracef(TraceSockets, "[%.4hx] Refused data connection: %s", handleBits(dataSocket), why);
  releaseDataSocket();
}

int DataChannel::refuseUnproved(const char* why) {
  dropUnannounced(why);
  // The server's own connection may be waiting behind it: the attempt goes on.
  awaitingConnection_ = true;
  if (!acceptHeld_ && !plat::connectionWaiting(listenSocket)) return 1;
  acceptHeld_ = false;
  // The notification held may have been for a connection gone since; one
  // posted meanwhile for the connection taken here finds the queue empty.
  drainedSinceAccept_ = true;
  const int result = acceptConnection();
  drainedSinceAccept_ = true;
  return result;
}

int DataChannel::tickProving() {
  const bool othersWait = handshaking && provingConnection() &&
                          (acceptHeld_ || plat::connectionWaiting(listenSocket));
  if (!othersWait) {
    provingSeconds_ = 0;
    return 1;
  }
  if (++provingSeconds_ < ProveWaitSeconds) return 1;
  provingSeconds_ = 0;
  return refuseUnproved("no answer to its TLS handshake, and another connection waits");
}

bool DataChannel::provingConnection() const {
  return tlsContext != nullptr && dataSocket != plat::InvalidSocket && !passiveConnection && !announced;
}

void DataChannel::announce() {
  if (announced) return;
  announced = true;
  // Each connection is a listing of its own: nothing held from the last.
  reader = ListingReader(serverKind);
  clockRead_ = false;
  if (receiver != nullptr) receiver->listingOpened();
}

int DataChannel::socketEvent(plat::Socket s, unsigned code, unsigned ownError) {
  // While a connect is under way the socket's first event is its outcome.
  if (connecting && s == dataSocket && code == plat::FdConnect) return connectDone(ownError);
  if (handshaking && s == dataSocket && ownError == 0 &&
      (code == plat::FdRead || code == plat::FdWrite || code == plat::FdClose)) {
    return continueHandshake();
  }
  // A connection not yet proved that fails (a racer that resets it) was
  // never the server's: the attempt goes on.
  if (ownError != 0 && s == dataSocket && provingConnection()) {
    return refuseUnproved("it failed before its TLS handshake was done");
  }
  int error = 0;
  if (ownError != 0) {
    error = plat::lastError();
    if (error == 0) error = 1;
  }
  tracef(TraceSockets, "[%.4hx] Event: %d, Error: %d, ErrorByWin: %d", static_cast<unsigned short>(s),
         static_cast<int>(code), error, static_cast<int>(ownError));
  failedWith = DataFailure::Reset;
  if (error != 0) return 0;

  if (code != plat::FdAccept && dataSocket == plat::InvalidSocket) return 1;  // already closed

  switch (code) {
    case plat::FdRead:
      // Before the arm the data waits in the socket: FdRead comes again only
      // after a receive, and FdClose only once every byte has been read, so
      // the arm's beginData reads it all and sees the end.
      if ((flags & ReceiveArmed) == 0) return 1;
      progressed = true;
      return lineReader.readAvailable();
    case plat::FdAccept:
      return acceptConnection();
    case plat::FdClose:  // also the end a receive met
      // Closed before it was secured: not the server's, which waits for
      // the handshake.
      if (provingConnection()) return refuseUnproved("it closed before its TLS handshake");
      // The end may come on its own, after the last bytes were taken.
      if ((flags & ReceiveArmed) != 0) lineReader.takeUnfinishedLine();
      // Traced however it was noticed; a connect under way has no data yet.
      if (!connecting) lineReader.traceEnd();
      closeData();
      return 1;
    default:
      return 1;
  }
}

int DataChannel::acceptConnection() {
  // Left at the listener until the connection taken before it is proved or
  // refused: it may be the server's, the one taken a racing process's.
  if (provingConnection()) {
    acceptHeld_ = true;
    return 1;
  }
  plat::NetAddress peer;
  const plat::Socket accepted = plat::sockAccept(listenSocket, &peer);
  tracef(TraceSockets, "Socket Accept=%.4hx", handleBits(accepted));
  if (accepted == plat::InvalidSocket) {
    // The notification came before refuseWaitingConnections took the
    // connection it was for; nothing is wrong then.
    const bool drained = drainedSinceAccept_ && plat::lastError() == plat::ErrWouldBlock;
    drainedSinceAccept_ = false;
    return drained ? 1 : 0;
  }
  drainedSinceAccept_ = false;

  // The server opens one connection per LIST, from its own address; anything
  // else is not this transfer's data and must not disturb it.
  // Before the PORT it would answer, a connection belongs to an attempt that
  // is over, or to no attempt of this run at all.
  const bool foreign = !expectedPeer.empty() && !peer.sameHost(expectedPeer);
  if (foreign || !acceptsConnections || !awaitingConnection_ || dataSocket != plat::InvalidSocket) {
    refuseConnection(accepted, peer);
    return 1;
  }

  // The listener gave it linger and urgent data in line already.
  dataSocket = accepted;
  awaitingConnection_ = false;
  takenThisAttempt_ = true;
  provingSeconds_ = 0;
  passiveConnection = false;
  watch(dataSocket, DataEvents);
  attachReader(dataSocket);
  if (tlsContext != nullptr) {
    // Servers secure the data connection once they have answered the LIST
    // (some read anything before that as a fault); so does the client.
    if ((flags & ReceiveArmed) == 0) return 1;
    startTls();
    return continueHandshake();
  }
  announce();
  if ((flags & ReceiveArmed) == 0) return 1;  // waits, unread, for armReceive
  return lineReader.beginData();
}

void DataChannel::refuseWaitingConnections() {
  if (listenSocket == plat::InvalidSocket) return;
  while (plat::connectionWaiting(listenSocket)) {
    plat::NetAddress peer;
    const plat::Socket waiting = plat::sockAccept(listenSocket, &peer);
    if (waiting == plat::InvalidSocket) return;
    tracef(TraceSockets, "Socket Accept=%.4hx, made before this PORT", handleBits(waiting));
    refuseConnection(waiting, peer);
    drainedSinceAccept_ = true;
  }
}

void DataChannel::refuseConnection(plat::Socket s, const plat::NetAddress& peer) {
  const bool serversHost = expectedPeer.empty() || peer.sameHost(expectedPeer);
  if (takenThisAttempt_ && tlsContext == nullptr && acceptsConnections && serversHost) secondConnection_ = true;
  if (traceOn(TraceSockets)) {
    tracef(TraceSockets, "[%.4hx] Refused data connection from %s", handleBits(s), peer.text().c_str());
  }
  plat::unwatchSocket(s);
  plat::closeAcceptedAbortively(s);
}

bool DataChannel::connectionMade() const {
  return dataSocket != plat::InvalidSocket ||
         (listenSocket != plat::InvalidSocket && plat::connectionWaiting(listenSocket));
}

void DataChannel::expectConnection() {
  refuseWaitingConnections();
  if (acceptHeld_) {
    // The listener tells of no connection until an accept is tried, and
    // none was if the connection held had gone by now.
    plat::NetAddress peer;
    const plat::Socket late = plat::sockAccept(listenSocket, &peer);
    if (late != plat::InvalidSocket) refuseConnection(late, peer);
    drainedSinceAccept_ = true;
    acceptHeld_ = false;
  }
  awaitingConnection_ = true;
  takenThisAttempt_ = false;
  secondConnection_ = false;
}

bool DataChannel::secondConnectionCame() {
  // The server has connected before it answered: a connection still at the
  // listener came within the attempt too.
  if (takenThisAttempt_ && tlsContext == nullptr) refuseWaitingConnections();
  return secondConnection_;
}

int DataChannel::armReceive(ServerKind kind) {
  flags |= ReceiveArmed;
  if (kind != serverKind) reader = ListingReader(kind);
  serverKind = kind;
  if (dataSocket == plat::InvalidSocket) return 1;  // reading starts at the accept
  if (tlsContext != nullptr && !dataTls) {
    startTls();
    return continueHandshake();
  }
  if (handshaking) return 1;  // reading starts once the connection is secured
  // A passive connection is the listing's once the server has said so.
  announce();
  // Already reading: starting afresh would drop a partial line held from
  // the socket, so the reader only goes on.
  if ((lineReader.flags & DataLineReader::Reading) != 0) return lineReader.readAvailable();
  return lineReader.beginData();
}

void DataChannel::closeData() {
  if (connecting) {
    cancelConnect();
    return;
  }
  awaitingConnection_ = false;
  finishLines();
  if (events != nullptr && owner != nullptr) {
    SessionEvents* to = events;
    const std::uint32_t serial = transferSerial;
    plat::defer(*owner, [to, serial] { to->onDataClosed(serial); });
  }
  releaseDataSocket();
  flags &= static_cast<std::uint16_t>(~ReceiveArmed);
  const bool told = announced;
  announced = false;
  if (told && receiver != nullptr) receiver->listingClosed();
}

void DataChannel::attachReader(plat::Socket s) { lineReader.attach(this, sockets, owner, s, failure); }

void DataChannel::lineArrived(std::string_view line) {
  progressed = true;
  if (lineTap != nullptr) lineTap->lineArrived(line);
  // The trace has always shown each hand-over as an event of its own, with
  // no socket: readers of the trace find a listing's lines by it.
  tracef(TraceSockets, "[%.4hx] Event: %d, Error: %d, ErrorByWin: %d", static_cast<unsigned short>(0), LineHandOverEvent, 0, 0);
  normaliseLine(line);
}

void DataChannel::lineDropped() {
  progressed = true;
  if (receiver != nullptr) receiver->lineSkipped();
}

void DataChannel::tellConnected(unsigned error) {
  if (events == nullptr || owner == nullptr) return;
  SessionEvents* to = events;
  plat::defer(*owner, [to, error] { to->onDataConnected(error); });
}

void DataChannel::normaliseLine(std::string_view text) {
  if (receiver == nullptr) return;
  std::string_view sent = text;
  if (!sent.empty() && sent.back() == '\r') sent.remove_suffix(1);
  ListingEntry& entry = lineEntry_;
  LineReading reading;
  if (mlsdListing) {
    reading = parseMlsdLine(text, entry);
  } else {
    // One reading of the clock serves the whole listing: it guesses the
    // year of lines that show none.
    if (!clockRead_) {
      const std::time_t clock = std::time(nullptr);
      localtime_r(&clock, &listingClock_);
      clockRead_ = true;
    }
    std::string_view reason;
    reading = reader.read(text, listingClock_, entry, reason);
    passUnfinished();
  }
  if (reading == LineReading::Entry) receiver->listingEntry(entry, sent);
  if (reading == LineReading::NotUnderstood) receiver->lineNotUnderstood(sent);
  if (reading == LineReading::NotAnEntry) receiver->lineSkipped();
}

void DataChannel::finishLines() {
  reader.finish();
  passUnfinished();
}

void DataChannel::passUnfinished() {
  const std::string unfinished = reader.takeUnfinished();
  if (!unfinished.empty() && receiver != nullptr) receiver->lineNotUnderstood(unfinished);
}
