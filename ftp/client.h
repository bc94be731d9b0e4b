// One session: one control connection and everything that lives and dies
// with it - reply reader, command sender, host lookup, data channel, login
// and listing state, and the listing transfer under way. It works for a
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
  static constexpr std::uint16_t PortActive = 2;
  // The login works on the session's sender, reply and failure record.
  friend class LoginSequence;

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

  int sendPort();
  int continueListing(int code);

  // Data connections: the mode in use now (auto starts active), and whether
  // auto mode still waits for the first directory to show that active
  // mode works.
  DataMode dataMode = DataMode::Active;
  bool autoProbe = false;
  bool epsvRefused = false;  // PASV only from then on
  int epsvCode = 0;          // the refusal, for the message when PASV is refused too
  // Seconds the data connection under way has been waited for.
  int dataWaitSeconds = 0;
  // The control connection's peer: the only host data connections are made with.
  plat::NetAddress peer;
  // This end of the control connection, read at the first PORT.
  plat::NetAddress localAddress_;

  // TLS: off, AUTH TLS after the greeting, or from the first byte.
  TlsMode tlsMode = TlsMode::Off;
  const plat::TlsContext* tlsContext = nullptr;
  std::unique_ptr<plat::TlsEndpoint> controlTls;
  std::string tlsHost;  // the host as configured: what the certificate must name

  // Every change of state passes here, so that one place can name them all.
  void setState(ClientState next);
  ClientState state() const { return state_; }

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
  std::uint64_t listingsEnded() const { return listingsEnded_; }
  // The session is lost: its directory goes back to the crawl, to be listed
  // again from its start; a stalled one counts against the retries.
  void handOver();

  plat::Socket controlSocket = plat::InvalidSocket;
  ReplyReader reply;
  CommandSender sender;
  HostResolver resolver;
  DataChannel data;
  ServerKind serverKind = KindUnknown;
  std::int32_t retryCount = 0;
  std::uint16_t flags = 0;
  int sessionId = 0;
  int retryLimit = 3;
  int timeoutSeconds = 300;
  ListingMode listingMode = ListingMode::Auto;
  // The login and detection: the session's first operation.
  LoginSequence login{*this};
  // Directories are listed with MLSD: chosen after FEAT, dropped for LIST
  // when the first MLSD is refused under ListingMode::Auto.
  bool useMlsd = false;
  bool mlsdAccepted = false;  // an MLSD has opened a listing
  // What LIST is given before the path; `listOptionsByKind` picks it when
  // the server kind is known. Dropped for the run when the root refuses it.
  std::string listOptions;
  bool listOptionsByKind = true;

  // Called once a second; ends the run after the configured timeout without
  // progress: during login any byte moved, from then on only listing data
  // and directories done (a 425 storm is no progress). Also ends the pause
  // between attempts at a data connection.
  int timerTick();
  int idleSeconds = 0;
  int pauseSeconds = 0;  // left of the pause before the next PORT

  const ListingTransfer& transfer() const { return transfer_; }

 private:
  void listingOpened() override;
  void listingEntry(const ListingEntry& entry, std::string_view serverLine) override;
  void lineNotUnderstood(std::string_view serverLine) override;
  void listingClosed() override;
  void workReady() override;

  // What the parts tell (SessionEvents), handled and delivered.
  void onReply(int code) override { deliver(handleReply(code)); }
  void onCommandSent() override { deliver(reply.beginReply()); }
  void onControlClosed() override { deliver(controlClosed()); }
  void onHostResolved() override { deliver(connectControl()); }
  void onDataClosed(std::uint32_t serial) override { deliver(dataClosed(serial)); }
  void onDataConnected(unsigned error) override { deliver(dataConnected(error)); }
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

  // Closes the data connection of the attempt under way, if any, and starts
  // the next attempt: closes of the earlier one are passed over from now on.
  void dropDataConnection();
  void newTransfer();
  // Takes the crawl's next directory that a command can name for the
  // transfer, with its path; false when none is left. The others are given up.
  bool nextDirectory();
  // 500, 501 or 502 to the first MLSD: LIST from now on, or the end of the
  // run when MLSD was asked for.
  int mlsdRefused(int code);
  // The current directory is done, whatever became of it: the next one, or
  // the end when none is left (no PORT is sent then).
  int nextListing();
  // The listing command for the current directory: "MLSD path" or "LIST
  // options path"; CWD first for a path LIST cannot take, and the bare
  // command once the session stands in it (`entered`).
  int sendList(bool entered);
  // The command that lists the directory under way, or enters it first
  // where LIST cannot take its path; returns the state its reply is awaited in.
  ClientState listingCommand(bool entered, std::string& command);
  // A PORT may carry the listing's command in the same write: active mode
  // has worked in this session and no server of this run has refused it.
  bool mayPipeline() const;
  // The reply awaited next of those sent together: its state, taken off the list.
  int awaitPipelined();
  // A reply that does not fit the commands sent together: the session ends
  // as a lost one, and the run's sessions send each command alone.
  int pipelineBroken(int code, const char* command);
  int discardedListingAnswered(int code);
  // A reply or the data close that ends a transfer (200, 226): noted; false
  // for any other code.
  bool noteTransferEnd(int code);
  // CWD into the directory under way was refused: it is named and its
  // listing dropped.
  void cwdRefused();
  DirectorySource* listingTaker() const;
  // A data connection of the attempt under way failed: what decideDataFailure
  // says is done - another attempt (after a pause once the quick ones are
  // spent), the directory given up after Retry, passive mode, or the
  // session marked lost.
  int dataFailed(DataFailure what);
  DataModeView dataModeView() const;
  // The data channel returned 0 (its TLS refused, a socket that failed):
  // the decision is applied to the failure it recorded, when that was the
  // session's first.
  void dataChannelFailed(bool firstFailure);
  // Reading the listing starts: the data channel's armReceive.
  int armReceive();
  // The transfer-complete reply and the data close are in: the listing
  // ends, after the CWD that checks an empty one.
  int listingWhole();
  // Its entries go to the crawl; the replacements in a row start again.
  void listingEnded();
  void directoryMissing(MissingReason why, std::string_view detail);
  bool listingRoot() const;
  // Counted for the timeout from the start of the listing on.
  bool listingProgressed_ = false;
  bool listOptionsTried_ = false;  // the root has been listed with them
  bool portAccepted_ = false;  // a PORT of this session's was answered 200
  bool portAlone_ = false;     // the server connected before it answered the PORT
  // The states in which the replies to the commands sent with the PORT are
  // read, in turn; none when the PORT went alone.
  std::array<ClientState, 2> pipelined_{};
  std::size_t pipelinedCount_ = 0;
  // The CWD sent with the LIST was refused: the LIST lists the directory
  // the session stood in, which is read to its end and thrown away.
  bool discardListing_ = false;
  int startControlTls();
  int continueControlHandshake();
  int sendPassive();
  int passiveReply(int code);
  int connectData(std::uint16_t serverPort);
  int dataConnected(unsigned error);
  // Auto mode: active mode cannot work here; the rest of the run is passive.
  int switchToPassive(DataFailure how);
  void usePassive();
  // Auto mode: what another session found of the modes holds here too.
  void adoptLearntMode();
  int dataWaitOver();
  // Once a second: a data connection waited for too long ends its attempt.
  int timerTickData();
  // Passed to continueListing for the data connection's end, which is no reply.
  static constexpr int TransferSignClose = -1;

  int finish();
  // The crawl woke the session waiting for work.
  int workArrived();
  // The last listing's end is due: the run's end, as a transfer's end.
  int lastListingDone();
  bool controlGone_ = false;  // closed by the server while the last data came
  int start(const SessionOptions& options);
  void noteLoss(int code);
  bool stalled_ = false;      // ended by the timeout within a listing
  bool refusedMore_ = false;
  std::uint64_t listingsEnded_ = 0;
  ClientState state_ = Idle;  // changed by setState alone

  Failure failure_;
  DirectorySource* crawl_ = nullptr;
  StatusSink* status_ = nullptr;
  ListingTransfer transfer_;
  // Last, so it ends first: nothing queued for the session outlives it.
  plat::CallTarget life_;
};
