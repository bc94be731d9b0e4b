// One session: one control connection and everything that lives and dies
// with it - reply reader, command sender, host lookup, data channel, login
// and listing state, and the listing transfer under way. It works for a
// DirectorySource (the run's crawl) and routes all of its own messages
// through dispatch; several sessions can share one window and event loop.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "data/data_channel.h"
#include "ftp/client_event.h"
#include "ftp/client_state.h"
#include "ftp/command_sender.h"
#include "ftp/directory_source.h"
#include "ftp/host_resolver.h"
#include "ftp/listing_transfer.h"
#include "ftp/reply_reader.h"
#include "ftp/server_features.h"
#include "ftp/session_options.h"
#include "output/failure.h"
#include "output/status_sink.h"
#include "platform/net_address.h"
#include "platform/types.h"

constexpr const char* SupportAddress = "support@torvane.invalid";
constexpr std::size_t LoginTextSize = 256;

class FtpClient final : private ListingReceiver, private WorkWaiter {
 public:
  static constexpr std::uint16_t PortActive = 2;

  FtpClient() = default;
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;
  // The session's connections end with it.
  ~FtpClient();

  // Registers the session's messages, opens its data listener and starts
  // the host lookup. `crawl` and `status` must outlive the session.
  int init(plat::Hwnd window, const SessionOptions& options, DirectorySource& crawl,
           StatusSink* status = nullptr);
  // The same for a session that replaces a lost one: it keeps the number
  // `session` in the crawl; `generation` gives its messages numbers of their
  // own, so a late message of the lost one reaches nobody.
  int rejoin(plat::Hwnd window, const SessionOptions& options, DirectorySource& crawl, StatusSink* status,
             int session, int generation);
  // Joins the window and the crawl without connecting: the first step of
  // init, and how a test wires a session to a connection it made itself.
  void attach(plat::Hwnd window, DirectorySource* crawl, StatusSink* status);
  bool ownsMessage(std::uint32_t message) const;
  int dispatch(std::uint32_t message, plat::WParam wParam, plat::LParam lParam);

  int connectControl();
  int controlConnected();

  int handleReply(int code);
  void classifySyst(const char* text);
  void classifyHelp(const char* text);
  int beginListing();
  // After the login: FEAT, then OPTS UTF8 ON, OPTS MLST and MLST / where
  // the features call for them, then SYST.
  int sendFeatures();
  // The root's unique value from the reply to MLST /, for the crawl.
  void takeRootUnique();
  int featuresAnswered(int code);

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
  bool tlsHinted = false;  // the note that TLS would protect the password was given
  std::string askForTls;      // SessionOptions' words for it
  std::string askForPassive;
  std::string askForPin;

  // Every change of state passes here, so that one place can name them all.
  void setState(ClientState next);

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

  std::uint32_t msgControlSocket = 0;
  std::uint32_t msgHostLookup = 0;
  std::uint32_t msgDataSocket = 0;
  std::uint32_t msgClient = 0;
  plat::Hwnd window = plat::NullWindow;
  plat::Socket controlSocket = plat::InvalidSocket;
  char user[LoginTextSize] = {};
  char password[LoginTextSize] = {};
  ClientState state = Idle;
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
  ServerFeatures features;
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

  // Closes the data connection of the attempt under way, if any, and starts
  // the next attempt: closes of the earlier one are passed over from now on.
  void dropDataConnection();
  void newTransfer();
  int dataClosed(std::uint32_t serial);
  const char* currentPath();
  // Takes the crawl's next directory that a command can name for the
  // transfer; its path, or null when none is left. The others are given up.
  const char* nextDirectory();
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
  // The directory under way gets another attempt (after a pause once the
  // quick ones are spent), or is given up after Retry.
  int retryListing();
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
  // After the greeting (and AUTH TLS): PBSZ and PROT with TLS, else USER.
  int sendFirstLoginStep();
  int sendUser();
  // A login refusal that speaks of TLS, SSL or encryption.
  bool replyAsksForTls() const;
  // A server that asks for or offers TLS while TLS is off: the user is told once.
  void hintAtTls();
  int sendPassive();
  int passiveReply(int code);
  int connectData(std::uint16_t serverPort);
  int dataConnected(unsigned error);
  // Auto mode: active mode cannot work here; the rest of the run is passive.
  enum class ActiveFailure { PortRefused, Refused425, NoConnection };
  int switchToPassive(ActiveFailure how);
  void usePassive();
  // Auto mode: what another session found of the modes holds here too.
  void adoptLearntMode();
  int dataWaitOver();
  // Once a second: a data connection waited for too long ends its attempt.
  int timerTickData();
  // Passed to continueListing for the data connection's end, which is no reply.
  static constexpr int TransferSignClose = -1;

  int finish();
  int controlClosed();
  bool controlGone_ = false;  // closed by the server while the last data came
  int start(plat::Hwnd window, const SessionOptions& options, DirectorySource& crawl, StatusSink* status);
  void noteLoss(int code);
  bool stalled_ = false;      // ended by the timeout within a listing
  bool refusedMore_ = false;
  std::uint64_t listingsEnded_ = 0;
  int generation_ = 0;

  Failure failure_;
  DirectorySource* crawl_ = nullptr;
  StatusSink* status_ = nullptr;
  ListingTransfer transfer_;
};
