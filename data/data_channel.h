// The client's end of the data connections: one listener for the whole run
// and the connection it accepted (active mode), or the connection made to the
// server's data port (passive mode); its lines are read as entries and handed
// to a ListingReceiver.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "data/data_failure.h"
#include "data/data_line_reader.h"
#include "data/session_events.h"
#include "data/listing_receiver.h"
#include "platform/net_address.h"
#include "platform/tls.h"
#include "platform/types.h"
#include "tree/listing_reader.h"
#include "tree/server_kind.h"

// The data listener takes a free port from here to the top, starting the
// search at a random one.
constexpr std::uint16_t FirstDataPort = 13397;
constexpr int ListenBacklog = 5;
class DataChannel final : private LineSink {
 public:
  static constexpr std::uint16_t ReceiveArmed = 2;

  // The channel's sockets report to `sockets` (the session, which hands
  // their events back to socketEvent) while `owner`, the session's
  // lifetime, lasts; the ends of connections and connects go to `events`.
  int init(SessionEvents* events, const plat::CallTarget* owner, plat::SocketHandler* sockets,
           ListingReceiver* receiver = nullptr, Failure* failure = nullptr);
  int openListener();
  // Closes the listener and opens one for the control connection's family.
  int reopenListener(bool ipv6);
  // Passive mode: connects to the server's data port without blocking; the
  // outcome comes as onDataConnected. 0 when no socket could be made.
  int connectTo(const plat::NetAddress& target);
  // Gives up a connect under way; nothing is posted for it.
  void cancelConnect();
  // An event of one of the channel's sockets (code FdRead ... FdClose, the
  // numbers the trace shows), with the error the platform gave.
  int socketEvent(plat::Socket s, unsigned code, unsigned error);
  // A PORT is about to be sent: connections waiting now are refused (one
  // already there was made for an earlier attempt, or a server that connects
  // at PORT gave the listing up), and the next one to come is taken as its
  // data connection. Only then: one that comes between attempts answers no
  // PORT of this run's that is still open.
  void expectConnection();
  // A data connection has come (taken, or waiting at the listener).
  bool connectionMade() const;
  // Plain active mode, asked when the server has answered the listing: did
  // a second connection from the server's address come during the attempt
  // (refused, or waiting at the listener now)? Then another local process
  // may have connected first, and what the attempt read cannot be trusted.
  // With TLS the handshake tells the server's connection from others.
  bool secondConnectionCame();
  // Once a second. With TLS in active mode, a connection whose handshake
  // gets no answer while another waits at the listener (a process that
  // connected first and keeps still) gives way to that one after
  // ProveWaitSeconds: a server answers at once.
  int tickProving();
  static constexpr int ProveWaitSeconds = 3;
  int armReceive(ServerKind kind);
  // The line reader reads `s` for the channel: what an accept or a connect does.
  void attachReader(plat::Socket s);
  void closeData();
  // Takes no more bytes from the connection, which stays open: safe from
  // inside a receiver's call, where closing it would pull the socket from
  // under the read loop. The loop ends after the lines it holds.
  void stopReading() {
    lineReader.flags &= static_cast<std::uint16_t>(~DataLineReader::Reading);
    flags &= static_cast<std::uint16_t>(~ReceiveArmed);
  }
  // The transfer that connections from now on serve; their close carries it.
  void beginTransfer(std::uint32_t serial) {
    transferSerial = serial;
    awaitingConnection_ = false;
    // A listing whose connection ended before its reply leaves the arm set.
    flags &= static_cast<std::uint16_t>(~ReceiveArmed);
  }
  // Reads one listing line and hands its entry, if it is one, to the
  // receiver; a line of no known shape is handed on as not understood.
  void normaliseLine(std::string_view line);
  // The listing's lines are over: a wrapped name left without its entry is
  // handed on as not understood.
  void finishLines();

  // Only connections from this host are data connections; none set accepts
  // any. Others, and a second one while a connection is
  // open, are closed at once and do not count as a transfer (in plain
  // active mode a second one from this host spoils the attempt, see
  // secondConnectionCame). With TLS a connection waits at the listener
  // while the one taken before it is still being proved.
  plat::NetAddress expectedPeer;
  // Active mode takes connections on the listener; in passive mode nothing
  // that arrives there is a data connection.
  bool acceptsConnections = true;
  bool connecting = false;
  // The receiver was told of the open connection; its close is told too.
  bool announced = false;

  // With TLS every data connection is secured, offering the control
  // connection's session. In active mode a connection that does not
  // resume it (where the server gave one), fails its handshake or closes
  // before it, is refused and the next one is taken: only the server holds
  // that session. Neither pointer is owned.
  const plat::TlsContext* tlsContext = nullptr;
  const plat::TlsEndpoint* controlTls = nullptr;
  std::string tlsHost;  // the name the certificate must show
  std::unique_ptr<plat::TlsEndpoint> dataTls;
  bool handshaking = false;
  bool resumeOffered = false;  // the control connection had a session to offer
  bool passiveConnection = false;  // made by us, not accepted
  // Set when listing bytes arrive; the client's no-progress timeout reads
  // and clears it. A connection made or accepted is no progress: a server
  // may connect and refuse the listing for ever.
  bool progressed = false;
  std::uint32_t transferSerial = 0;
  ListingReceiver* receiver = nullptr;
  Failure* failure = nullptr;  // takes the failures this channel tells
  // What the last call that returned 0 met: its TLS refused, or a socket
  // that failed. The session decides what follows.
  DataFailure failedWith = DataFailure::Reset;

  std::uint16_t port = 0;
  plat::Socket listenSocket = plat::InvalidSocket;
  plat::Socket dataSocket = plat::InvalidSocket;
  SessionEvents* events = nullptr;
  const plat::CallTarget* owner = nullptr;
  // Where a test watches the lines the reader cuts, before the normaliser
  // reads them; null in the program.
  LineSink* lineTap = nullptr;
  plat::SocketHandler* sockets = nullptr;
  DataLineReader lineReader;
  ServerKind serverKind = KindUnknown;
  // The listing under way comes from MLSD: its lines are facts and a name.
  bool mlsdListing = false;
  std::uint16_t flags = 0;
  // The lines of the listing under way, which may join two lines into one entry.
  ListingReader reader{KindUnknown};

 private:
  // A line the reader cut: read as an entry at once.
  void lineArrived(std::string_view line) override;
  // A piece of a line too long to read: counted as a line that is no entry.
  void lineDropped() override;
  void tellConnected(unsigned error);
  // Asks for `mask` of the socket's events; 0 stops them.
  void watch(plat::Socket s, long mask);
  int acceptConnection();
  // Closes the data socket with a reset and forgets its TLS.
  void releaseDataSocket();
  // A connection was taken by refuseWaitingConnections since the last accept,
  // so one accept notification may find the listener empty.
  bool drainedSinceAccept_ = false;
  bool awaitingConnection_ = false;  // a PORT was sent and no connection taken for it
  bool takenThisAttempt_ = false;    // a connection was taken since the last PORT
  bool secondConnection_ = false;    // and another from the same host came after it
  // An FdAccept left unanswered while a TLS connection is being proved: the
  // listener tells of no further connection until it is accepted.
  bool acceptHeld_ = false;
  int provingSeconds_ = 0;  // ticks the handshake under way has waited with another behind it
  std::tm listingClock_{};  // the local time when the listing's first line came
  bool clockRead_ = false;
  // Each line is read into this one, whose name keeps its storage: no
  // allocation per line.
  ListingEntry lineEntry_;
  int connectDone(unsigned error);
  int openListenerFor(bool ipv6);
  void startTls();
  int continueHandshake();
  // Drops a connection that never became the listing's; nothing is posted.
  void dropUnannounced(const char* why);
  // Active mode with TLS: the connection taken is not the server's; it is
  // dropped and the attempt takes the next one, waiting already or to come.
  int refuseUnproved(const char* why);
  // An accepted connection whose TLS is not yet done: the next one waits.
  bool provingConnection() const;
  // The connection is the listing's from here on.
  void announce();
  void refuseConnection(plat::Socket s, const plat::NetAddress& peer);
  // Refuses every connection waiting at the listener.
  void refuseWaitingConnections();
  void passUnfinished();
};
