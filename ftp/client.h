// One session: one control connection and everything that lives and dies
// with it - reply reader, command sender, host lookup, data channel, and
// its operations: the login and the listing, each with its own states. It works for a
// DirectorySource (the run's crawl). The platform calls its handlers (its
// sockets' events, its lookup's answer), and its parts tell it theirs as
// deferred calls on the session's lifetime: once it has ended or gone, none
// reaches it. Several sessions share one event loop.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "data/data_channel.h"
#include "ftp/client_state.h"
#include "ftp/command_sender.h"
#include "data/data_failure.h"
#include "ftp/directory_source.h"
#include "ftp/host_resolver.h"
#include "ftp/listing_attempt.h"
#include "ftp/listing_transfer.h"
#include "ftp/login_sequence.h"
#include "ftp/reply_reader.h"
#include "ftp/server_features.h"
#include "ftp/session_options.h"
#include "output/failure.h"
#include "output/status_sink.h"
#include "data/session_events.h"
#include "platform/deferred_calls.h"
#include "platform/lookup.h"
#include "platform/net_address.h"
#include "platform/socket_notify.h"
#include "platform/types.h"

class FtpClient;

// Who runs the session: told after each event the session handled.
class SessionOwner {
 public:
  // `result` 0: the session has ended (its failure() says how); it takes no
  // more events.
  virtual void sessionHandled(FtpClient& session, int result) = 0;

 protected:
  ~SessionOwner() = default;
};

class FtpClient final : private SessionEvents, private plat::LookupHandler, private ListingReceiver, private WorkWaiter {
 public:
  // The operations work on the session's sender, reply and failure record;
  // each keeps its own state, which the session only asks for.
  friend class LoginSequence;
  friend class ListingAttempt;

  FtpClient() = default;
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;
  // The session's connections end with it.
  ~FtpClient();

  // Opens its data listener and starts the host lookup. `owner`, `crawl`
  // and `status` must outlive the session; `owner` may be null.
  int init(SessionOwner* owner, const SessionOptions& options, DirectorySource& crawl,
           StatusSink* status = nullptr);
  // The same for a session that replaces a lost one: it keeps the number
  // `session` in the crawl. The lost one's late events die with it.
  int rejoin(SessionOwner* owner, const SessionOptions& options, DirectorySource& crawl, StatusSink* status,
             int session);
  // Joins the owner and the crawl without connecting: the first step of
  // init, and how a test wires a session to a connection it made itself.
  void attach(SessionOwner* owner, DirectorySource* crawl, StatusSink* status);
  // The session takes no more events (it has ended).
  void stopEvents() { life_.end(); }
  // Its lifetime: what its parts tell it is queued for this.
  const plat::CallTarget& life() const { return life_; }
  // Watches the control socket for the session.
  void watchControl();

  int connectControl();
  int controlConnected();
  // An event of the control socket (FdRead ... FdClose, the numbers the
  // trace shows) with the platform's error.
  int controlEvent(unsigned event, unsigned error);
  // An event of one of the data channel's sockets.
  int dataEvent(plat::Socket s, unsigned event, unsigned error);
  // The data connection that served transfer `serial` has ended.
  int dataClosed(std::uint32_t serial);
  int controlClosed();

  // A whole reply: the login's (LoginSequence) or the listing loop's.
  int handleReply(int code);

  // A reply in one of the listing's states (ListingAttempt).
  int continueListing(int code) { return listing.continueListing(code); }

  // The control connection's peer: the only host data connections are made with.
  plat::NetAddress peer;

  // TLS: off, AUTH TLS after the greeting, or from the first byte.
  TlsMode tlsMode = TlsMode::Off;
  const plat::TlsContext* tlsContext = nullptr;
  std::unique_ptr<plat::TlsEndpoint> controlTls;
  std::string tlsHost;  // the host as configured: what the certificate must name
  std::string askForTls;      // SessionOptions' words for it
  std::string askForPassive;
  std::string askForPin;
  bool askWorkingDirectory = false;
  // PWD's answer, the path between its quotes; empty when not asked or refused.
  std::string workingDirectory;

  // The state of the operation under way (the login's, the listing's), or
  // the session's own (Idle) before either: what the trace, the timeout and
  // the status read as the session's state.
  ClientState state() const;
  // Puts the session in `next` through the setter of the operation that
  // owns it: Idle is the session's own, and ends the operation under way.
  void setState(ClientState next);
  // An operation's setter tells the session it is the one under way.
  void operationUnderWay(Operation operation) { current_ = operation; }

  // The session's one error path: the first failure is recorded, with the
  // last reply, and stays. fail shows its text in a message box; stop
  // records a stop that the shell's one-line reason tells.
  int fail(const char* text);
  // fail, with the server's own words (its last reply line) after the text.
  int refuse(const char* text);
  // ": <the last reply line>", or nothing before the first reply.
  std::string serverWords() const;
  int stop(StopReason reason, const char* format, ...) __attribute__((format(printf, 3, 4)));
  const Failure& failure() const { return failure_; }
  // While the run can replace this session, its messages wait (Failure::holdBack).
  void holdBackMessages(bool hold) { failure_.holdBack = hold; }
  // The server refused this connection at the login with 421 or "530 too
  // many": it takes no more.
  bool refusedMore() const { return refusedMore_; }
  // Listings this session brought to their end.
  std::uint64_t listingsEnded() const { return listing.listingsEnded(); }
  // The session is lost: its directory goes back to the crawl, to be listed
  // again from its start, with its failed attempts; a listing that stalled
  // or whose data connection broke is one of them. True when that was its
  // last (Retry) and the crawl gave the directory up.
  bool handOver();

  plat::Socket controlSocket = plat::InvalidSocket;
  ReplyReader reply;
  CommandSender sender;
  HostResolver resolver;
  DataChannel data;
  ServerKind serverKind = KindUnknown;
  int sessionId = 0;
  int retryLimit = 3;
  int timeoutSeconds = 300;
  // The login and detection: the session's first operation.
  LoginSequence login{*this};
  // The listing of the directories the crawl hands out: the session's
  // operation once the login is done.
  ListingAttempt listing{*this};

  // Called once a second; ends the run after the configured timeout without
  // progress: during login any byte moved, from then on only listing data
  // and directories done (a 425 storm is no progress). Also ends the pause
  // between attempts at a data connection.
  int timerTick();
  int idleSeconds = 0;

  const ListingTransfer& transfer() const { return listing.transfer(); }

 private:
  void listingOpened() override;
  void listingEntry(const ListingEntry& entry, std::string_view serverLine) override;
  void lineNotUnderstood(std::string_view serverLine) override;
  void lineSkipped() override;
  void listingClosed() override;
  void workReady() override;

  // What the parts tell (SessionEvents), handled and delivered.
  void onReply(int code) override { deliver(handleReply(code)); }
  void onCommandSent() override { deliver(reply.beginReply()); }
  void onControlClosed() override { deliver(controlClosed()); }
  void onHostResolved() override { deliver(connectControl()); }
  void onDataClosed(std::uint32_t serial) override { deliver(dataClosed(serial)); }
  void onDataConnected(unsigned error) override { deliver(listing.dataConnected(error)); }
  void lookupDone(plat::TaskHandle task, unsigned error) override { deliver(resolver.lookupDone(task, error)); }
  // After each event: 0 ends the session, and the owner is told.
  void deliver(int result);
  // Queues one of the session's own steps behind what is queued now.
  void later(int (FtpClient::*step)());

  // The platform's calls for the control socket and for the data channel's
  // sockets: two handlers, so an event is known by whose socket it is.
  class ControlSocket final : public plat::SocketHandler {
   public:
    explicit ControlSocket(FtpClient& session) : session_(session) {}
    void socketReadable(plat::Socket) override { session_.deliver(session_.controlEvent(plat::FdRead, 0)); }
    void socketWritable(plat::Socket) override { session_.deliver(session_.controlEvent(plat::FdWrite, 0)); }
    void socketAccepted(plat::Socket) override { session_.deliver(session_.controlEvent(plat::FdAccept, 0)); }
    void socketConnected(plat::Socket, int error) override { tell(plat::FdConnect, error); }
    void socketClosed(plat::Socket, int error) override { tell(plat::FdClose, error); }

   private:
    void tell(unsigned event, int error) {
      session_.deliver(session_.controlEvent(event, static_cast<unsigned>(error)));
    }
    FtpClient& session_;
  };
  class DataSockets final : public plat::SocketHandler {
   public:
    explicit DataSockets(FtpClient& session) : session_(session) {}
    void socketReadable(plat::Socket s) override { tell(s, plat::FdRead, 0); }
    void socketWritable(plat::Socket s) override { tell(s, plat::FdWrite, 0); }
    void socketAccepted(plat::Socket s) override { tell(s, plat::FdAccept, 0); }
    void socketConnected(plat::Socket s, int error) override { tell(s, plat::FdConnect, error); }
    void socketClosed(plat::Socket s, int error) override { tell(s, plat::FdClose, error); }

   private:
    void tell(plat::Socket s, unsigned event, int error) {
      session_.deliver(session_.dataEvent(s, event, static_cast<unsigned>(error)));
    }
    FtpClient& session_;
  };
  ControlSocket controlSocketEvents_{*this};
  DataSockets dataSocketEvents_{*this};
  SessionOwner* owner_ = nullptr;

  int startControlTls();
  int continueControlHandshake();

  int finish();
  // The crawl woke the session waiting for work.
  int workArrived();
  // The last listing's end is due: the run's end, as a transfer's end.
  int lastListingDone();
  int start(const SessionOptions& options);
  void noteLoss(int code);
  bool stalled_ = false;      // ended by the timeout within a listing
  bool refusedMore_ = false;
  std::uint64_t listingsEnded_ = 0;
  Operation current_ = Operation::Session;
  ClientState ownState_ = Idle;  // the session's own; changed by setState alone

  Failure failure_;
  DirectorySource* crawl_ = nullptr;
  StatusSink* status_ = nullptr;
  // Last, so it ends first: nothing queued for the session outlives it.
  plat::CallTarget life_;
};
