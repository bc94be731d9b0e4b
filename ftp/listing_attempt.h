// One session's listing: the attempt at the directory under way and the
// states from PORT (or EPSV, PASV and the connect) to the end of its listing
// (the transfer-complete reply and the data close, in either order), its
// retries, their pauses and the waits for a data connection; then the next
// directory the crawl hands out. A failed data connection goes to
// decideDataFailure. The session hands it the replies of the listing's
// states and its data connection's ends.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/data_failure.h"
#include "ftp/client_state.h"
#include "ftp/data_mode_policy.h"
#include "ftp/listing_transfer.h"
#include "ftp/session_options.h"
#include "output/summary.h"
#include "platform/net_address.h"

class FtpClient;
class DirectorySource;

class ListingAttempt {
 public:
  explicit ListingAttempt(FtpClient& session) : s_(session) {}
  ListingAttempt(const ListingAttempt&) = delete;
  ListingAttempt& operator=(const ListingAttempt&) = delete;

  // Its state: the listing's states, Idle before it starts.
  ClientState state() const { return state_; }
  // Every change of its state passes here; the session is told the listing
  // is its operation under way.
  void setState(ClientState next);
  // Detection is done: the listing starts, with the first directory.
  int begin();

  // A reply in one of the listing's states, or the data close
  // (TransferSignClose), which ends a transfer as a reply does.
  int continueListing(int code);
  // The current directory is done, whatever became of it: the next one, or
  // the end when none is left (no PORT is sent then).
  int nextListing();
  // The next attempt's data connection: PORT (or EPRT), or EPSV or PASV.
  int sendPort();
  // The data connection that served transfer `serial` has ended.
  int dataClosed(std::uint32_t serial);
  // A passive connect has ended: 0, or the system's error number.
  int dataConnected(unsigned error);
  // Once a second: a data connection waited for too long ends its attempt.
  int timerTickData();
  // The data channel returned 0 (its TLS refused, a socket that failed):
  // the decision is applied to the failure it recorded, when that was the
  // session's first.
  void dataChannelFailed(bool firstFailure);
  // Closes the data connection of the attempt under way, if any, and starts
  // the next attempt: closes of the earlier one are passed over from now on.
  void dropDataConnection();
  // What the listing under way gave goes, with its data connection.
  void dropListing();
  // Where the lines of the listing under way go: nowhere for one thrown away.
  DirectorySource* listingTaker() const;
  // Each line of the listing under way, counted as it goes to `to`: past
  // `limit` the directory is given up, what it gave is dropped, and its data
  // connection is closed once the data channel's read loop is out.
  void linesStart() { lines_ = 0; }
  void countLine(DirectorySource& to);
  std::size_t limit = DefaultListingLimit;

  const ListingTransfer& transfer() const { return transfer_; }
  std::uint64_t listingsEnded() const { return listingsEnded_; }

  // The run's policy, the crawl's; a session without a crawl has its own.
  DataModePolicy& policy();
  // This session's data connections: the mode in use now (auto starts
  // active), and whether auto mode still waits for the first directory to
  // show that active mode works. The run's verdict is taken up at the next
  // attempt.
  DataMode mode = DataMode::Active;
  bool probing = false;
  // Directories are listed with MLSD: chosen after FEAT, dropped for LIST
  // when the run finds the first MLSD refused under ListingMode::Auto.
  bool useMlsd = false;
  // What LIST is given before the path; `listOptionsByKind` picks it when
  // the server kind is known. Dropped when the run finds the root refuses it.
  std::string listOptions;
  bool listOptionsByKind = true;
  // The session starts: its mode from `options`, the run's policy from
  // them too when this is the run's first session.
  void start(const SessionOptions& options);
  // Active mode has worked here: auto mode keeps it, in every session.
  void activeModeWorked();
  // Seconds the data connection under way has been waited for.
  int dataWaitSeconds = 0;
  // Failed attempts at the directory under way, those of sessions lost
  // before this one included.
  int retryCount = 0;
  int pauseSeconds = 0;  // left of the pause before the next PORT
  // Counted for the timeout from the start of the listing on.
  bool listingProgressed = false;
  bool controlGone = false;  // closed by the server while the last data came
  // The session is lost because a data connection of the attempt under way
  // failed (reset, TLS refused, a connect behind pipelined commands): the
  // loss is one of the directory's attempts.
  bool lostInAttempt = false;
  // A PORT of this attempt's is open on the server: Windows NT servers take
  // the next LIST without another, unless this session's server has
  // answered such a LIST with 425 (`portEachListing_`).
  bool portActive = false;

  // Passed to continueListing for the data connection's end, which is no reply.
  static constexpr int TransferSignClose = -1;

 private:
  void newTransfer();
  // Takes the crawl's next directory that a command can name for the
  // transfer, with its path; false when none is left. The others are given up.
  bool nextDirectory();
  // 500, 501 or 502 to the first MLSD: LIST from now on, or the end of the
  // run when MLSD was asked for.
  int mlsdRefused(int code);
  // The listing command for the current directory: "MLSD path" or "LIST
  // options path"; CWD first for a path LIST cannot take, and the bare
  // command once the session stands in it (`entered`).
  int sendList(bool entered);
  // The command that lists the directory under way, or enters it first
  // where LIST cannot take its path; returns the state its reply is awaited in.
  ClientState listingCommand(bool entered, std::string& command);
  // The reply awaited next of those sent together: its state, taken off the list.
  int awaitPipelined();
  // `first` (PORT, EPRT, EPSV or PASV) and the directory's listing commands
  // in one write; `result` is the send's. False when they could not go
  // together, and nothing was sent.
  bool sendWithListing(const char* first, int& result);
  // A reply that does not fit the commands sent together: the session ends
  // as a lost one, and the run's sessions send each command alone.
  int pipelineBroken(int code, const char* command);
  // 503 to a listing command sent in one write with its PORT (or EPSV,
  // PASV), which the server took before it was ready for it: the directory
  // again, each command alone, as every command of the run from now on.
  int answeredOutOfStep(int code);
  // The command that made the data connection: "PORT", "EPRT", "EPSV", "PASV".
  const char* dataCommandName();
  // The listing command under way: "MLSD" or "LIST".
  const char* listingCommandName() const;
  int discardedListingAnswered(int code);
  // The close of a listing given up at the limit, for transfer `serial`.
  int endTooLong(std::uint32_t serial);
  // A reply or the data close that ends a transfer (200, 226): noted; false
  // for any other code.
  bool noteTransferEnd(int code);
  // A 5xx to LIST or MLSD (but 522, the first MLSD's, and the root's options):
  // the directory is named with the server's words and the crawl goes on;
  // the root refused ends the run.
  int listingRefused();
  // 530 to `command` after the login: the server has ended it (an idle or
  // session limit), which says nothing of the directory. The session is
  // lost: a new one logs in and lists it, and a login lost for good ends
  // the run at Reconnect.
  int loginEnded(int code, const char* command);
  // CWD into the directory under way was refused: it is named and its
  // listing dropped.
  void cwdRefused();
  // The listing of the tree's root (Path) was refused: nothing to
  // inventory, so the run stops with the server's words.
  int rootRefused();
  // A data connection of the attempt under way failed: what decideDataFailure
  // says is done - another attempt (after a pause once the quick ones are
  // spent), the directory given up after Retry, passive mode, or the
  // session marked lost.
  int dataFailed(DataFailure what);
  // Reading the listing starts: the data channel's armReceive.
  int armReceive();
  // The transfer-complete reply and the data close are in: the listing
  // ends, after the CWD that checks an empty one.
  int listingWhole();
  // The listing gave one directory alone, `name`, whose line repeats the
  // listed directory's: CWD into it tells a real one (entered) from an echo
  // (refused); until then the listing has not ended.
  int checkEcho(const std::string& name);
  int echoChecked(int code);
  // Its entries go to the crawl; the replacements in a row start again.
  void listingEnded();
  void directoryMissing(MissingReason why, std::string_view detail);
  bool listingRoot() const;
  int sendPassive();
  int passiveReply(int code);
  int connectData(std::uint16_t serverPort);
  // Auto mode: active mode cannot work here; the rest of the run is passive.
  int switchToPassive(DataFailure how);
  void usePassive();
  // Auto mode: what another session found of the modes holds here too.
  void adoptLearntMode();
  int dataWaitOver();

  // What decideDataFailure needs of the session's mode.
  DataModeView modeView() const;

  FtpClient& s_;
  ClientState state_ = Idle;  // changed by setState alone
  DataModePolicy ownPolicy_;
  ListingTransfer transfer_;
  bool listedWithMlsd_ = false;  // the listing command under way is MLSD
  // This end of the control connection, read at the first PORT.
  plat::NetAddress localAddress_;
  bool listOptionsTried_ = false;  // the root has been listed with them
  // The states in which the replies to the commands sent with the PORT are
  // read, in turn; none when the PORT went alone.
  std::array<ClientState, 2> pipelined_{};
  std::size_t pipelinedCount_ = 0;
  // The listing command under way went in one write with the command that
  // made its data connection.
  bool listSentTogether_ = false;
  // The listing command under way went without a PORT of its own: the one
  // of an earlier listing was reused.
  bool listWithoutOwnPort_ = false;
  // This session's server answered such a LIST with 425: every listing of
  // the session gets its own PORT.
  bool portEachListing_ = false;
  // This session's listings that opened a transfer in passive mode (up to 2).
  int passiveListings_ = 0;
  // A connect after a pipelined EPSV or PASV failed: the session is replaced.
  int pipelinedConnectFailed(const char* why);
  // The CWD sent with the LIST was refused: the LIST lists the directory
  // the session stood in, which is read to its end and thrown away.
  bool discardListing_ = false;
  std::uint64_t listingsEnded_ = 0;
  std::size_t lines_ = 0;  // of the listing under way
};
