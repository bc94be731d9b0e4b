// The listing attempt: a data connection (PORT or EPRT, or EPSV or PASV and a
// connect) and LIST (or MLSD) for every directory the crawl hands out. A
// listing is whole only when both the transfer-complete reply and the end of
// the data connection have been seen, in either order; only then do its
// entries reach the crawl. The next data connection is made only for a
// directory that is there to list, so a server that closes after the last
// transfer finds the run complete.
#include "ftp/listing_attempt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ftp/client.h"
#include "ftp/command_area.h"
#include "ftp/command_sender.h"
#include "data/data_failure.h"
#include "ftp/passive_reply.h"
#include "platform/deferred_calls.h"
#include "platform/message_box.h"
#include "output/trace_log.h"
#include "platform/socket_notify.h"

namespace {

constexpr char ListPrefix[] = "LIST ";
constexpr char MlsdPrefix[] = "MLSD ";
constexpr char CwdPrefix[] = "CWD ";
static_assert(sizeof ListPrefix == sizeof MlsdPrefix, "one length check serves both listing commands");
constexpr std::string_view UnixListOptions = "-a";

// Some servers split LIST's argument at blanks and expand glob characters;
// such a directory is entered with CWD and listed without an argument.
bool needsCwd(std::string_view path) { return path.find_first_of(" *?[") != std::string_view::npos; }

// "CWD <path>", or "LIST <options> <path>" with the options the run uses
// (they can only be dropped later, which makes the command shorter).
bool fitsCommand(std::string_view options, std::string_view path) {
  const std::size_t list = std::strlen(ListPrefix) + (options.empty() ? 0 : options.size() + 1) + path.size();
  return list < CommandAreaSize && std::strlen(CwdPrefix) + path.size() < CommandAreaSize;
}

bool opensTransfer(int code) { return code == 150 || code == 125; }

bool unixLike(ServerKind kind) {
  return kind == KindUnix || kind == KindUnixBsd || kind == KindUnixOsf1 || kind == KindClix;
}

bool refusedCommand(int code) { return code == 500 || code == 501 || code == 502; }

// Bad sequence of commands: what a server says to a LIST it took before
// the data connection its PORT or EPSV asked for was ready.
constexpr int BadSequence = 503;
constexpr int NotLoggedIn = 530;

// The replies that end a LIST which never got its data connection; ABOR's
// own reply comes after them.
bool endsFailedTransfer(int code) { return code == 425 || code == 426 || code == 450 || code == 451; }

// How long a data connection is waited for before the attempt counts as failed.
constexpr int DataWaitLimitSeconds = 10;
static_assert(DataWaitLimitSeconds == 10, "the note on stderr names the wait (dataFailureName)");

}  // namespace

void ListingAttempt::directoryMissing(MissingReason why, std::string_view detail) {
  if (s_.crawl_ != nullptr) s_.crawl_->directoryMissing(transfer_.directory, why, detail);
}

bool ListingAttempt::listingRoot() const { return transfer_.directory != nullptr && transfer_.directory->parent == nullptr; }

bool ListingAttempt::nextDirectory() {
  for (;;) {
    transfer_.directory = s_.crawl_ != nullptr ? s_.crawl_->nextDirectory(s_.sessionId) : nullptr;
    transfer_.path = s_.crawl_ != nullptr ? s_.crawl_->pathOf(transfer_.directory) : std::string();
    if (transfer_.directory == nullptr) return false;
    const std::string_view whole(transfer_.path);
    const char* path = transfer_.path.c_str();
    // A path the command area cannot hold is skipped, not cut: a cut path
    // would list another directory.
    if (!fitsCommand(listOptions, whole)) {
      tracef(TraceBasic, "Path too long to list, skipped: %s", path);
      directoryMissing(MissingReason::GivenUp, "the path is too long for a command");
      continue;
    }
    if (!sendable(whole)) {
      tracef(TraceBasic, "Path cannot be sent in a command, skipped: %s", path);
      directoryMissing(MissingReason::GivenUp, "the name holds a byte no command can carry (CR, LF or NUL)");
      continue;
    }
    // A directory handed back by a lost session goes on with its count:
    // a listing that breaks every session is given up after Retry too.
    retryCount = s_.crawl_->failedAttempts(s_.sessionId);
    if (retryCount > 0) tracef(TraceRetries, "%s again, after %d failed attempts", path, retryCount);
    return true;
  }
}

// The LIST of a directory the session could not enter: its data is read and
// dropped, and whatever ends it (its end, or a refusal) moves on.
int ListingAttempt::discardedListingAnswered(int code) {
  if (opensTransfer(code)) return armReceive();
  if (noteTransferEnd(code) ? !transfer_.complete() : code < 400) return 1;
  dropDataConnection();
  return nextListing();
}

void ListingAttempt::countLine(DirectorySource& to) {
  if (++lines_ <= limit) return;
  // Given up at once: what it held goes, and its further lines go nowhere.
  tracef(TraceBasic, "Listing of %s passed %zu lines, given up", transfer_.path.c_str(), limit);
  directoryMissing(MissingReason::GivenUp, "its listing passed " + std::to_string(limit) + " lines (ListingLimit)");
  to.listingDropped(s_.sessionId);
  discardListing_ = true;
  // Closing the connection here would pull it from under the read loop.
  s_.data.stopReading();
  const std::uint32_t serial = transfer_.serial;
  plat::defer(s_.life_, [this, serial] { s_.deliver(endTooLong(serial)); });
}

int ListingAttempt::endTooLong(std::uint32_t serial) {
  // Ended meanwhile, by its own close and reply: the next listing is under way.
  if (serial != transfer_.serial || !discardListing_) return 1;
  const bool replied = transfer_.replySeen;
  dropDataConnection();
  // The close is this client's own; the server's reply to it (426, or 226
  // from one that had sent all) ends the listing as a discarded one.
  transfer_.replySeen = replied;
  transfer_.closeSeen = true;
  return transfer_.complete() ? nextListing() : 1;
}

bool ListingAttempt::noteTransferEnd(int code) {
  if (code != 200 && code != 226 && code != TransferSignClose) return false;
  if (code != TransferSignClose) transfer_.replySeen = true;
  return true;
}

int ListingAttempt::rootRefused() {
  const std::string text = "The server refused the listing of " + transfer_.path;
  return s_.refuse(text.c_str());
}

int ListingAttempt::loginEnded(int code, const char* command) {
  if (!s_.failure_.recorded()) s_.failure_.lost = true;
  return s_.stop(StopReason::UnexpectedReply, "the server ended the login: %d to %s%s", code, command,
                 s_.serverWords().c_str());
}

int ListingAttempt::listingRefused() {
  if (listingRoot()) return rootRefused();
  tracef(TraceBasic, "Listing of %s refused: %s", transfer_.path.c_str(), s_.reply.lastLine.c_str());
  directoryMissing(MissingReason::Refused, s_.reply.lastLine);
  dropListing();
  return nextListing();
}

void ListingAttempt::cwdRefused() {
  tracef(TraceBasic, "Can't enter directory %s", transfer_.path.c_str());
  directoryMissing(MissingReason::Refused, s_.reply.lastLine);
  if (s_.crawl_ != nullptr) s_.crawl_->listingDropped(s_.sessionId);
}

int ListingAttempt::nextListing() {
  discardListing_ = false;
  retryCount = 0;
  listingProgressed = true;
  newTransfer();
  if (!nextDirectory()) {
    if (s_.crawl_ != nullptr && s_.crawl_->listingsUnderWay()) {
      // Another session's listing may bring directories: the run is not over.
      setState(AwaitWork);
      s_.crawl_->awaitWork(s_.sessionId, s_);
      return 1;
    }
    setState(Finished);
    if (controlGone) return s_.finish();
    s_.later(&FtpClient::lastListingDone);
    return 1;
  }
  if (controlGone) return s_.stop(StopReason::ControlClosed, "the server closed the control connection");
  return sendPort();
}

void ListingAttempt::setState(ClientState next) {
  traceStateChange(static_cast<unsigned short>(s_.controlSocket), state_, next);
  state_ = next;
  s_.operationUnderWay(Operation::Listing);
}

int ListingAttempt::begin() {
  setState(StartListing);
  return continueListing(200);
}

DataModePolicy& ListingAttempt::policy() { return s_.crawl_ != nullptr ? s_.crawl_->dataModes() : ownPolicy_; }

void ListingAttempt::start(const SessionOptions& options) {
  mode = options.mode == DataMode::Passive ? DataMode::Passive : DataMode::Active;
  probing = options.mode == DataMode::Auto;
  useMlsd = false;
  lostInAttempt = false;
  listOptions = std::string(options.listOptions);
  listOptionsByKind = options.listOptionsByKind;
  portEachListing_ = false;
  if (s_.crawl_ == nullptr) ownPolicy_ = DataModePolicy{};
  policy().start(options);
}

void ListingAttempt::activeModeWorked() {
  if (probing) policy().activeWorks = true;
  probing = false;
}

DataModeView ListingAttempt::modeView() const {
  return DataModeView{probing && mode == DataMode::Active, s_.retryLimit};
}

int ListingAttempt::sendPort() {
  dataWaitSeconds = 0;
  listSentTogether_ = false;
  listWithoutOwnPort_ = false;
  if (probing) adoptLearntMode();
  // The directory is taken already: a connect that fails is an attempt at it.
  if (mode == DataMode::Passive) return sendPassive();
  setState(AwaitPort);
  s_.data.expectConnection();
  if (portActive && s_.serverKind == KindWindowsNT && !portEachListing_) {
    listWithoutOwnPort_ = true;
    return s_.handleReply(200);
  }

  // The control connection's own address does not change while it lasts.
  if (localAddress_.empty() && plat::sockName(s_.controlSocket, localAddress_) == plat::SocketError) {
    localAddress_ = {};
    return s_.stop(StopReason::SocketError, "cannot read the local address of the control connection");
  }
  const plat::NetAddress& local = localAddress_;
  char port[PortCommandSize];
  if (local.isIpv6()) {
    std::snprintf(port, sizeof port, "EPRT |2|%s|%u|", local.text().c_str(), static_cast<unsigned>(s_.data.port));
  } else {
    const auto a = local.ipv4Bytes();
    std::snprintf(port, sizeof port, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3], (s_.data.port >> 8) & 0xFF,
                  s_.data.port & 0xFF);
  }
  portActive = true;
  int result = 1;
  // One write and one round trip for each directory: the server answers
  // the PORT, then the commands behind it.
  if (policy().mayPipeline(mode == DataMode::Active && !probing) && sendWithListing(port, result)) return result;
  return s_.sender.sendCommand(port);
}

bool ListingAttempt::sendWithListing(const char* first, int& result) {
  // A directory entered with CWD has its LIST sent too; should the CWD be
  // refused, that LIST's listing is thrown away.
  std::string next, after;
  const ClientState then = listingCommand(false, next);
  const bool entering = then == AwaitCwd;
  if (entering) listingCommand(true, after);
  const bool sent = entering ? s_.sender.sendCommands({first, next.c_str(), after.c_str()}, result)
                             : s_.sender.sendCommands({first, next.c_str()}, result);
  if (!sent) return false;
  pipelined_ = {then, AwaitList};
  pipelinedCount_ = entering ? 2 : 1;
  listSentTogether_ = true;
  return true;
}

int ListingAttempt::awaitPipelined() {
  const ClientState next = pipelined_[0];
  pipelined_[0] = pipelined_[1];
  --pipelinedCount_;
  setState(next);
  return s_.reply.nextReply();
}

int ListingAttempt::pipelineBroken(int code, const char* command) {
  pipelinedCount_ = 0;
  (mode == DataMode::Passive ? policy().passiveAlone : policy().portAlone) = true;
  if (!s_.failure_.recorded()) s_.failure_.lost = true;
  return s_.stop(StopReason::UnexpectedReply, "unexpected reply %d to %s%s", code, command, s_.serverWords().c_str());
}

const char* ListingAttempt::listingCommandName() const { return listedWithMlsd_ ? "MLSD" : "LIST"; }

const char* ListingAttempt::dataCommandName() {
  if (mode == DataMode::Passive) return !policy().epsvRefused || s_.peer.isIpv6() ? "EPSV" : "PASV";
  return localAddress_.isIpv6() ? "EPRT" : "PORT";
}

int ListingAttempt::answeredOutOfStep(int code) {
  const char* command = listingCommandName();
  tracef(TraceBasic, "%d to the %s sent with %s (%s): listed again, each command alone from now on", code, command,
         dataCommandName(), s_.reply.lastLine.c_str());
  // The same server may do it again, in any session of the run.
  (mode == DataMode::Passive ? policy().passiveAlone : policy().portAlone) = true;
  // The PORT the server holds is of the attempt dropped: the next has its own.
  portActive = false;
  dropListing();
  return sendPort();
}

ClientState ListingAttempt::listingCommand(bool entered, std::string& command) {
  const std::string& path = transfer_.path;
  const bool cwd = needsCwd(path);
  if (cwd && !entered) {
    command = CwdPrefix + path;
    return AwaitCwd;
  }
  // Another session may have found what the server refuses.
  if (policy().noListOptions) listOptions.clear();
  if (policy().noMlsd) useMlsd = false;
  // MLSD takes no options: its facts are the same whatever LIST would show.
  listedWithMlsd_ = useMlsd;
  command = useMlsd ? "MLSD" : "LIST";
  if (!useMlsd && !listOptions.empty()) {
    command += ' ';
    command += listOptions;
  }
  if (!cwd) {
    command += ' ';
    command += path;
  }
  if (listingRoot()) listOptionsTried_ = !useMlsd && !listOptions.empty();
  return AwaitList;
}

int ListingAttempt::sendList(bool entered) {
  listSentTogether_ = false;
  std::string command;
  setState(listingCommand(entered, command));
  return s_.sender.sendCommand(command.c_str());
}

int ListingAttempt::mlsdRefused(int code) {
  if (policy().listing == ListingMode::Mlsd) {
    return s_.stop(StopReason::UnexpectedReply, "the server refused MLSD: %s", s_.reply.lastLine.c_str());
  }
  tracef(TraceBasic, "MLSD refused (%d): listing with LIST", code);
  useMlsd = false;
  policy().noMlsd = true;
  // The same directory again; after a CWD the session stands in it already.
  return sendList(transfer_.directory != nullptr && needsCwd(transfer_.path));
}

int ListingAttempt::dataFailed(DataFailure what) {
  const DataDecision decision = decideDataFailure(what, modeView(), retryCount + 1);
  switch (decision.action) {
    case DataAction::GoPassive:
      // A 425 leaves the attempt's connection behind; the others have none yet.
      if (what == DataFailure::Refused425) dropDataConnection();
      return switchToPassive(what);
    case DataAction::StopRun:
      // Only Mode=active gets here: the server may well take passive.
      return s_.fail(
          ("Port command response error" + s_.serverWords() + " (" + s_.askForPassive + " or auto may work)").c_str());
    case DataAction::ReplaceSession:
      if (!s_.failure_.recorded()) s_.failure_.lost = lostInAttempt = true;
      return 1;
    case DataAction::PortEachListing:
      // No attempt is counted: the LIST had no data connection of its own.
      tracef(TraceBasic, "425 to a LIST without a PORT of its own: a PORT before every listing of this session");
      portEachListing_ = true;
      portActive = false;
      dropListing();
      return sendPort();
    case DataAction::RetryNow:
    case DataAction::RetryAfterPause:
    case DataAction::GiveUp:
      break;
  }
  portActive = false;
  dropDataConnection();
  if (s_.crawl_ != nullptr) {
    s_.crawl_->listingDropped(s_.sessionId);
    s_.crawl_->listingRetried();
  }
  ++retryCount;
  if (decision.action == DataAction::GiveUp) {
    tracef(TraceRetries, "Given up after %d attempts", retryCount);
    const std::string attempts = std::to_string(retryCount) + " attempts";
    std::string detail;
    if (what == DataFailure::SecondConnection) {
      detail = std::string(dataFailureName(what)) + " at each of " + attempts;
    } else {
      detail = (what == DataFailure::TransientReply ? "no listing after " : "no data connection after ") + attempts +
               ": " + s_.reply.lastLine;
    }
    directoryMissing(MissingReason::GivenUp, detail);
    return nextListing();
  }
  if (decision.action == DataAction::RetryAfterPause) {
    pauseSeconds = decision.pauseSeconds;
    tracef(TraceRetries, "Next attempt in %d seconds", pauseSeconds);
    setState(RetryPause);
    return 1;
  }
  pauseSeconds = 0;
  return sendPort();
}

void ListingAttempt::dataChannelFailed(bool firstFailure) {
  const DataDecision decision = decideDataFailure(s_.data.failedWith, modeView(), retryCount + 1);
  // The server's side may be gone: once the report has started, a new
  // session lists the directory again.
  if (decision.action == DataAction::ReplaceSession && firstFailure) s_.failure_.lost = lostInAttempt = true;
}

int ListingAttempt::armReceive() {
  const bool firstFailure = !s_.failure_.recorded();
  if (s_.data.armReceive(s_.serverKind) != 0) return 1;
  dataChannelFailed(firstFailure);
  return 0;
}

int ListingAttempt::listingWhole() {
  // Some servers list a directory they cannot read as empty; only CWD
  // tells, and until it has the listing has not ended: a session lost
  // meanwhile hands the directory back like any other in flight. A path
  // entered with CWD already was readable so far.
  const bool empty = s_.crawl_ != nullptr && s_.crawl_->entriesHeld(s_.sessionId) == 0;
  const std::string& path = transfer_.path;
  if (empty && transfer_.directory != nullptr && !needsCwd(path)) {
    if (controlGone) return s_.stop(StopReason::ControlClosed, "the server closed the control connection");
    setState(AwaitCwdCheck);
    return s_.sender.sendCommand((CwdPrefix + path).c_str());
  }
  if (s_.crawl_ != nullptr && transfer_.directory != nullptr) {
    const std::string echo = s_.crawl_->echoHeld(s_.sessionId, transfer_.directory);
    if (!echo.empty()) return checkEcho(echo);
  }
  listingEnded();
  return nextListing();
}

int ListingAttempt::checkEcho(const std::string& name) {
  // One directory alone, whose line is the listed one's own: the echo by
  // which some servers answer for a directory they cannot read, or a real
  // folder of that name (an MS-DOS listing shows no permissions, and a
  // private folder none for others). Only entering it tells them apart.
  std::string child = transfer_.path;
  if (child.back() != '/') child += '/';
  child += name;
  // A child no command can name is listed: its own turn gives it up and
  // names it, so nothing goes unsaid.
  if (!fitsCommand(listOptions, child) || !sendable(child)) {
    listingEnded();
    return nextListing();
  }
  if (controlGone) return s_.stop(StopReason::ControlClosed, "the server closed the control connection");
  // Every listing names its directory whole (or enters it first), so the
  // session may stand anywhere afterwards.
  setState(AwaitEchoCheck);
  return s_.sender.sendCommand((CwdPrefix + child).c_str());
}

int ListingAttempt::echoChecked(int code) {
  if (code >= 200 && code < 300) {
    tracef(TraceBasic, "Directory %s holds only a directory like itself, which CWD entered: listed",
           transfer_.path.c_str());
    listingEnded();
    return nextListing();
  }
  // 421 ends the session, and its replacement lists the directory again;
  // a 1xx or 3xx answers no CWD.
  if (code < 400 || code == 421) {
    return s_.stop(StopReason::UnexpectedReply, "unexpected reply %d to CWD%s", code, s_.serverWords().c_str());
  }
  // The folder is not refused on a lost login's word: a new session checks it.
  if (code == NotLoggedIn) return loginEnded(code, "CWD");
  if (s_.crawl_ != nullptr) s_.crawl_->listingDropped(s_.sessionId);
  if (code >= 500) {
    // Refused: the echo of a directory the server cannot read.
    tracef(TraceBasic, "Can't read directory %s", transfer_.path.c_str());
    directoryMissing(MissingReason::Unreadable,
                     "the listing only repeated the directory itself, and CWD into it was refused: " +
                         s_.reply.lastLine);
  } else {
    // Unknown: given up and named, never dropped as unreadable nor listed
    // on a guess.
    tracef(TraceBasic, "Can't tell whether directory %s can be read (CWD: %d)", transfer_.path.c_str(), code);
    directoryMissing(MissingReason::GivenUp,
                     "the listing only repeated the directory itself, and CWD into it could not tell whether it "
                     "is real: " + s_.reply.lastLine);
  }
  return nextListing();
}

void ListingAttempt::listingEnded() {
  ++listingsEnded_;
  if (s_.crawl_ != nullptr) s_.crawl_->listingEnded(s_.sessionId, transfer_.directory);
}

int ListingAttempt::sendPassive() {
  listSentTogether_ = false;
  // PASV can name only an IPv4 address; over IPv6 EPSV is all there is.
  const bool extended = !policy().epsvRefused || s_.peer.isIpv6();
  setState(extended ? AwaitEpsv : AwaitPasv);
  const char* passive = extended ? "EPSV" : "PASV";
  // Once two listings of the session went one command at a time (a server
  // may take EPSV for its first listing and refuse it after), as with PORT:
  // one write and one round trip for each directory. The connect follows
  // the 229 (or 227); the replies behind it are read once it is made.
  int result = 1;
  if (passiveListings_ >= 2 && !policy().passiveAlone && sendWithListing(passive, result)) return result;
  return s_.sender.sendCommand(passive);
}

int ListingAttempt::pipelinedConnectFailed(const char* why) {
  // The commands behind the EPSV are the server's still: no reply after
  // this could be told from theirs. The session goes, its directory is
  // listed again, and passive commands go one at a time from now on.
  pipelinedCount_ = 0;
  policy().passiveAlone = true;
  if (!s_.failure_.recorded()) s_.failure_.lost = lostInAttempt = true;
  return s_.stop(StopReason::SocketError, "no passive data connection: %s", why);
}

int ListingAttempt::passiveReply(int code) {
  if (pipelinedCount_ > 0 && code != (state_ == AwaitEpsv ? 229 : 227)) {
    return pipelineBroken(code, state_ == AwaitEpsv ? "EPSV" : "PASV");
  }
  if (state_ == AwaitEpsv) {
    std::uint16_t port = 0;
    if (code == 229) {
      if (!parseEpsvPort(s_.reply.replyText, port)) {
        return s_.stop(StopReason::UnexpectedReply, "no data port in the reply to EPSV");
      }
      return connectData(port);
    }
    if (refusedCommand(code) && !s_.peer.isIpv6()) {
      policy().epsvRefused = true;
      policy().epsvCode = code;
      return sendPassive();
    }
    if (refusedCommand(code)) {
      char text[FormatSize];
      formatText(text, "The server refuses passive mode (EPSV: %d)", code);
      return s_.fail(text);
    }
    return s_.stop(StopReason::UnexpectedReply, "unexpected reply %d to EPSV", code);
  }
  // AwaitPasv
  if (code == 227) {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (!parsePasvTarget(s_.reply.replyText, address, port)) {
      return s_.stop(StopReason::UnexpectedReply, "no data address in the reply to PASV");
    }
    // A server behind NAT names its inside address; the data connection
    // still goes only to the host the control connection reached.
    const plat::NetAddress named = plat::NetAddress::ipv4(address, port);
    if (!named.sameHost(s_.peer) && traceOn(TraceBasic)) {
      tracef(TraceBasic, "PASV named %s; connecting to the server's address %s instead", named.text().c_str(),
             s_.peer.text().c_str());
    }
    return connectData(port);
  }
  if (code >= 500) {
    char text[FormatSize];
    formatText(text, "The server refuses passive mode (EPSV: %d, PASV: %d)", policy().epsvCode, code);
    return s_.fail(text);
  }
  return s_.stop(StopReason::UnexpectedReply, "unexpected reply %d to PASV", code);
}

int ListingAttempt::connectData(std::uint16_t serverPort) {
  dataWaitSeconds = 0;
  setState(AwaitDataConnect);
  if (s_.data.connectTo(s_.peer.withPort(serverPort)) == 0) {
    return s_.stop(StopReason::SocketError, "cannot create a socket for the data connection: %s",
                std::strerror(plat::lastError()));
  }
  return 1;
}

int ListingAttempt::dataConnected(unsigned error) {
  // The outcome of a connect given up already.
  if (state_ != AwaitDataConnect) return 1;
  if (error != 0) {
    if (traceOn(TraceRetries)) {
      tracef(TraceRetries, "No passive data connection for %s: %s",
             transfer_.directory != nullptr ? transfer_.path.c_str() : "/", std::strerror(static_cast<int>(error)));
    }
    if (pipelinedCount_ > 0) return pipelinedConnectFailed(std::strerror(static_cast<int>(error)));
    return dataFailed(DataFailure::ConnectRefused);
  }
  if (pipelinedCount_ > 0) return awaitPipelined();
  return sendList(false);
}

int ListingAttempt::dataWaitOver() {
  if (state_ == AwaitDataConnect) {
    s_.data.cancelConnect();
    tracef(TraceRetries, "No passive data connection within %d seconds", DataWaitLimitSeconds);
    if (pipelinedCount_ > 0) return pipelinedConnectFailed("no connection within the wait");
    return dataFailed(DataFailure::ConnectTimeout);
  }
  // Auto mode's first LIST: the server never connected back.
  return dataFailed(DataFailure::NoConnectBack);
}

void ListingAttempt::adoptLearntMode() {
  if (s_.crawl_ == nullptr) return;
  const DataModePolicy& run = policy();
  if (run.passiveOnly) {
    tracef(TraceBasic, "Passive mode, as another session found");
    usePassive();
  } else if (run.activeWorks) {
    probing = false;
  }
}

void ListingAttempt::usePassive() {
  probing = false;
  mode = DataMode::Passive;
  s_.data.acceptsConnections = false;
  portActive = false;
}

int ListingAttempt::switchToPassive(DataFailure how) {
  const char* why = dataFailureName(how);
  usePassive();
  tracef(TraceBasic, "Active mode failed (%s): passive mode for the rest of the run", why);
  // One note for the run, whichever session found it first.
  if (s_.crawl_ == nullptr || !policy().passiveOnly) {
    char text[FormatSize];
    formatText(text, "the server cannot connect back (%s); passive mode is used for the rest of the run", why);
    plat::noteLine(text);
  }
  policy().passiveOnly = true;
  if (how == DataFailure::NoConnectBack) {
    // The LIST is still open on the server: ABOR ends it before passive starts.
    setState(AwaitAbort);
    return s_.sender.sendCommand("ABOR");
  }
  dropDataConnection();
  return sendPort();
}

int ListingAttempt::timerTickData() {
  if (s_.data.tickProving() == 0) return 0;
  const bool waitingConnect = state_ == AwaitDataConnect;
  const bool waitingBack = probing && mode == DataMode::Active && state_ == AwaitList &&
                           s_.data.dataSocket == plat::InvalidSocket;
  if (!waitingConnect && !waitingBack) {
    dataWaitSeconds = 0;
    return 1;
  }
  if (++dataWaitSeconds < DataWaitLimitSeconds) return 1;
  dataWaitSeconds = 0;
  return dataWaitOver();
}

int ListingAttempt::continueListing(int code) {
  if (state_ == AwaitAbort) {
    // The LIST's own end, then ABOR's reply; passive mode starts after both.
    if (code < 200 || endsFailedTransfer(code)) return 1;
    dropDataConnection();
    return sendPort();
  }
  if (state_ == AwaitEpsv || state_ == AwaitPasv) return passiveReply(code);
  if (state_ == AwaitDataConnect) return 1;  // no reply is due while connecting
  // Replies to commands sent together: any that does not fit would be taken
  // for another's.
  if (state_ == AwaitPort && pipelinedCount_ > 0) return code == 200 ? awaitPipelined() : pipelineBroken(code, "PORT");
  if (state_ == AwaitCwd && pipelinedCount_ > 0) {
    if (code >= 200 && code < 300) return awaitPipelined();
    if (code != 550) return pipelineBroken(code, "CWD");
    if (listingRoot()) return rootRefused();
    cwdRefused();
    discardListing_ = true;
    return awaitPipelined();
  }
  if (state_ == AwaitList && discardListing_) return discardedListingAnswered(code);

  if (state_ == AwaitList && listSentTogether_ && code == BadSequence) return answeredOutOfStep(code);

  if (code == 425 && (state_ == AwaitList || state_ == AwaitPort)) {
    tracef(TraceRetries, "425 on %s", transfer_.path.c_str());
    const bool ownPort = state_ == AwaitPort || !listWithoutOwnPort_;
    return dataFailed(ownPort ? DataFailure::Refused425 : DataFailure::Refused425NoOwnPort);
  }
  // The server has answered the listing, and had connected before that: a
  // second connection from its address means the one read may not be its.
  if (state_ == AwaitList && code >= 200 && code < 500 && s_.data.secondConnectionCame()) {
    tracef(TraceRetries, "%s on %s", dataFailureName(DataFailure::SecondConnection), transfer_.path.c_str());
    return dataFailed(DataFailure::SecondConnection);
  }
  // The server would not secure the data connection (vsftpd: "522 SSL
  // connection failed: session reuse required"): one attempt failed.
  if (code == 522 && state_ == AwaitList) {
    tracef(TraceRetries, "522 on %s", transfer_.path.c_str());
    return dataFailed(DataFailure::ServerTlsRefused);
  }

  switch (state_) {
    case AwaitPort:
      if (code != 200) return dataFailed(DataFailure::PortRefused);
      if (!policy().portAccepted && s_.data.connectionMade()) {
        // A server that connects at PORT answers it once connected, and may
        // answer the command behind it first: its PORT goes alone.
        tracef(TraceBasic, "The server connects at PORT: each PORT is sent alone");
        policy().portAlone = true;
      }
      policy().portAccepted = true;
      return sendList(false);

    case AwaitCwd:
      if (code == 550) {
        if (listingRoot()) return rootRefused();
        cwdRefused();
        dropDataConnection();
        return nextListing();
      }
      if (code >= 200 && code < 300) return sendList(true);
      return s_.stop(StopReason::UnexpectedReply, "unexpected reply %d to CWD%s", code, s_.serverWords().c_str());

    case AwaitCwdCheck:
      if (code >= 200 && code < 300) {
        listingEnded();
        return nextListing();
      }
      // Nor is an empty directory unreadable on a lost login's word.
      if (code == NotLoggedIn) return loginEnded(code, "CWD");
      // A Path the server does not have is often listed as empty: the run
      // has nothing to inventory.
      if (code >= 500 && listingRoot() && transfer_.path != "/") return rootRefused();
      if (code >= 500) {
        listingEnded();
        tracef(TraceBasic, "Listed as empty and CWD refused, can't read directory %s", transfer_.path.c_str());
        directoryMissing(MissingReason::Unreadable, "listed as empty, and CWD refused: " + s_.reply.lastLine);
        return nextListing();
      }
      return s_.stop(StopReason::UnexpectedReply, "unexpected reply %d to CWD%s", code, s_.serverWords().c_str());

    case AwaitEchoCheck: return echoChecked(code);

    case StartListing:
      // Detection is done: the options fit the server's kind.
      if (listOptionsByKind) listOptions = unixLike(s_.serverKind) ? std::string(UnixListOptions) : std::string();
      return nextListing();

    case AwaitList:
      if (opensTransfer(code)) {
        if (mode == DataMode::Passive && passiveListings_ < 2) ++passiveListings_;
        if (listedWithMlsd_) policy().mlsdAccepted = true;
        s_.data.mlsdListing = listedWithMlsd_;
        return armReceive();
      }
      if (refusedCommand(code) && listedWithMlsd_ && !policy().mlsdAccepted) {
        return mlsdRefused(code);
      }
      if (noteTransferEnd(code)) return transfer_.complete() ? listingWhole() : 1;
      if (code >= 500 && listingRoot() && listOptionsTried_) {
        // The server may not take the options: the root once more without them.
        tracef(TraceBasic, "LIST %s refused at the root (%s): listing without options", listOptions.c_str(),
               s_.reply.lastLine.c_str());
        listOptions.clear();
        policy().noListOptions = true;
        listOptionsTried_ = false;
        dropListing();
        return sendPort();
      }
      // 530 after the login: the server has ended it, not refused the directory.
      if (code == NotLoggedIn) return loginEnded(code, listingCommandName());
      // 522 speaks of the data connection's TLS, not of the directory.
      if (code >= 500 && code != 522) return listingRefused();
      // 421 is the session's loss (noteLoss), which a new session survives.
      if (code >= 400 && code < 500 && code != 421) {
        tracef(TraceRetries, "%d to %s %s", code, listingCommandName(), transfer_.path.c_str());
        return dataFailed(DataFailure::TransientReply);
      }
      return s_.stop(StopReason::UnexpectedReply, "unexpected reply %d to %s%s", code, listingCommandName(),
                  s_.serverWords().c_str());

    default: return 1;
  }
}

void ListingAttempt::newTransfer() {
  transfer_.serial += 1;
  transfer_.replySeen = false;
  transfer_.closeSeen = false;
  s_.data.beginTransfer(transfer_.serial);
}

void ListingAttempt::dropListing() {
  dropDataConnection();
  if (s_.crawl_ != nullptr) s_.crawl_->listingDropped(s_.sessionId);
}

void ListingAttempt::dropDataConnection() {
  if (s_.data.dataSocket != plat::InvalidSocket) s_.data.closeData();
  newTransfer();
}

int ListingAttempt::dataClosed(std::uint32_t serial) {
  // The end of a connection an earlier attempt had: that attempt is over.
  if (serial != transfer_.serial) return 1;
  // Only a LIST that was sent has a data connection whose end counts; a
  // close that reaches the client while it waits for PORT or CWD alone
  // belongs to a connection the server gave up, not to a reply. A LIST
  // sent with the PORT is out although its turn to be answered has not
  // come: the server may have answered it, and sent an empty listing,
  // before the PORT's reply is read.
  const bool listSent = state_ == AwaitList || pipelinedCount_ > 0;
  if (!listSent) {
    tracef(TraceSockets, "Data connection closed outside a listing, passed over");
    return 1;
  }
  transfer_.closeSeen = true;
  if (state_ != AwaitList) return 1;  // whole once the LIST's own reply comes
  tracef(TraceProtocol, "[%.4hx] - State: %d response: %d", static_cast<unsigned short>(s_.controlSocket),
         static_cast<int>(state_), 200);
  return continueListing(TransferSignClose);
}


// Where the lines of the listing under way go: nowhere for one thrown away.
DirectorySource* ListingAttempt::listingTaker() const { return discardListing_ ? nullptr : s_.crawl_; }
