// The listing loop: a data connection (PORT or EPRT, or EPSV or PASV and a
// connect) and LIST (or MLSD) for every directory the crawl hands out. A
// listing is whole only when both the transfer-complete reply and the end of
// the data connection have been seen, in either order; only then do its
// entries reach the crawl. The next data connection is made only for a
// directory that is there to list, so a server that closes after the last
// transfer finds the run complete.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ftp/client.h"
#include "ftp/command_line.h"
#include "ftp/passive_reply.h"
#include "platform/message_box.h"
#include "output/trace_log.h"
#include "platform/socket_notify.h"
#include "platform/window.h"

namespace {

constexpr char ListPrefix[] = "LIST ";
constexpr char MlsdPrefix[] = "MLSD ";
constexpr char CwdPrefix[] = "CWD ";
static_assert(sizeof ListPrefix == sizeof MlsdPrefix, "one length check serves both listing commands");
constexpr std::string_view UnixListOptions = "-a";

// Attempts at a data connection that follow each other at once; after them
// each waits longer than the last (1, 2, 4 ... seconds, at most
// MaxRetryPauseSeconds), so a server that answers 425 for ever is not
// hammered.
constexpr int ImmediateRetries = 3;
constexpr int MaxRetryPauseSeconds = 30;

// Some servers split LIST's argument at blanks and expand glob characters;
// such a directory is entered with CWD and listed without an argument.
bool needsCwd(std::string_view path) { return path.find_first_of(" *?[") != std::string_view::npos; }

// "CWD <path>", or "LIST <options> <path>" with the options the run uses
// (they can only be dropped later, which makes the command shorter).
bool fitsCommand(std::string_view options, std::string_view path) {
  const std::size_t list = std::strlen(ListPrefix) + (options.empty() ? 0 : options.size() + 1) + path.size();
  return list < CommandLineSize && std::strlen(CwdPrefix) + path.size() < CommandLineSize;
}

// A command ends at CR LF: a path holding either, or a NUL, cannot be sent.
bool sendable(std::string_view path) { return path.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool opensTransfer(int code) { return code == 150 || code == 125; }

bool unixLike(ServerKind kind) {
  return kind == KindUnix || kind == KindUnixBsd || kind == KindUnixOsf1 || kind == KindClix;
}

int retryPause(int attempt) {
  if (attempt <= ImmediateRetries) return 0;
  const int doublings = attempt - ImmediateRetries - 1;
  return doublings >= 5 ? MaxRetryPauseSeconds : std::min(MaxRetryPauseSeconds, 1 << doublings);
}

bool refusedCommand(int code) { return code == 500 || code == 501 || code == 502; }

// The replies that end a LIST which never got its data connection; ABOR's
// own reply comes after them.
bool endsFailedTransfer(int code) { return code == 425 || code == 426 || code == 450 || code == 451; }

// How long a data connection is waited for before the attempt counts as failed.
constexpr int DataWaitLimitSeconds = 10;
static_assert(DataWaitLimitSeconds == 10, "the note on stderr names the wait");

}  // namespace

void FtpClient::directoryMissing(MissingReason why, std::string_view detail) {
  if (crawl_ != nullptr) crawl_->directoryMissing(transfer_.directory, why, detail);
}

bool FtpClient::listingRoot() const { return transfer_.directory != nullptr && transfer_.directory->parent == nullptr; }

const char* FtpClient::nextDirectory() {
  for (;;) {
    transfer_.directory = crawl_ != nullptr ? crawl_->nextDirectory(sessionId) : nullptr;
    const char* path = currentPath();
    if (path == nullptr) return nullptr;
    const std::string_view whole(pathBuffer);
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
    return path;
  }
}

// The LIST of a directory the session could not enter: its data is read and
// dropped, and whatever ends it (its end, or a refusal) moves on.
int FtpClient::discardedListingAnswered(int code) {
  if (opensTransfer(code)) return data.armReceive(serverKind);
  if (noteTransferEnd(code) ? !transfer_.complete() : code < 400) return 1;
  dropDataConnection();
  return nextListing();
}

bool FtpClient::noteTransferEnd(int code) {
  if (code != 200 && code != 226 && code != TransferSignClose) return false;
  if (code != TransferSignClose) transfer_.replySeen = true;
  return true;
}

void FtpClient::cwdRefused() {
  tracef(TraceBasic, "Can't enter directory %s", pathBuffer.c_str());
  directoryMissing(MissingReason::Refused, reply.lastLine);
  if (crawl_ != nullptr) crawl_->listingDropped(sessionId);
}

int FtpClient::nextListing() {
  discardListing_ = false;
  retryCount = 0;
  listingProgressed_ = true;
  newTransfer();
  if (nextDirectory() == nullptr) {
    if (crawl_ != nullptr && crawl_->listingsUnderWay()) {
      // Another session's listing may bring directories: the run is not over.
      setState(AwaitWork);
      crawl_->awaitWork(sessionId, *this);
      return 1;
    }
    setState(Finished);
    if (controlGone_) return finish();
    plat::postMessage(window, msgClient, EvListingDone, 0);
    return 1;
  }
  if (controlGone_) return stop(StopReason::ControlClosed, "the server closed the control connection");
  return sendPort();
}

void FtpClient::workReady() { plat::postMessage(window, msgClient, EvWorkReady, 0); }

int FtpClient::sendPort() {
  dataWaitSeconds = 0;
  if (autoProbe) adoptLearntMode();
  // The directory is taken already: a connect that fails is an attempt at it.
  if (dataMode == DataMode::Passive) return sendPassive();
  setState(AwaitPort);
  data.expectConnection();
  if ((flags & PortActive) && serverKind == KindWindowsNT) return handleReply(200);

  // The control connection's own address does not change while it lasts.
  if (localAddress_.empty() && plat::sockName(controlSocket, localAddress_) == plat::SocketError) {
    localAddress_ = {};
    return stop(StopReason::SocketError, "cannot read the local address of the control connection");
  }
  const plat::NetAddress& local = localAddress_;
  if (local.isIpv6()) {
    std::snprintf(commandLine, sizeof commandLine, "EPRT |2|%s|%u|", local.text().c_str(),
                  static_cast<unsigned>(data.port));
  } else {
    const auto a = local.ipv4Bytes();
    std::snprintf(commandLine, sizeof commandLine, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                  (data.port >> 8) & 0xFF, data.port & 0xFF);
  }
  flags |= PortActive;
  if (mayPipeline()) {
    // One write and one round trip for each directory: the server answers
    // the PORT, then the commands behind it. A directory entered with CWD
    // has its LIST sent too; should the CWD be refused, that LIST's
    // listing is thrown away.
    std::string next, after;
    const ClientState then = listingCommand(false, next);
    const bool entering = then == AwaitCwd;
    if (entering) listingCommand(true, after);
    int result = 1;
    const bool sent = entering ? sender.sendCommands({commandLine, next.c_str(), after.c_str()}, result)
                               : sender.sendCommands({commandLine, next.c_str()}, result);
    if (sent) {
      pipelined_ = {then, AwaitList};
      pipelinedCount_ = entering ? 2 : 1;
      return result;
    }
  }
  return sender.sendCommand(commandLine);
}

int FtpClient::awaitPipelined() {
  const ClientState next = pipelined_[0];
  pipelined_[0] = pipelined_[1];
  --pipelinedCount_;
  setState(next);
  return reply.nextReply();
}

int FtpClient::pipelineBroken(int code, const char* command) {
  pipelinedCount_ = 0;
  if (crawl_ != nullptr) crawl_->learnt().portAlone = true;
  if (!failure_.recorded()) failure_.lost = true;
  return stop(StopReason::UnexpectedReply, "unexpected reply %d to %s%s", code, command, serverWords().c_str());
}

bool FtpClient::mayPipeline() const {
  return dataMode == DataMode::Active && !autoProbe && portAccepted_ && !portAlone_ &&
         !(crawl_ != nullptr && crawl_->learnt().portAlone);
}

ClientState FtpClient::listingCommand(bool entered, std::string& command) {
  const std::string path = currentPath() != nullptr ? pathBuffer : std::string();
  const bool cwd = needsCwd(path);
  if (cwd && !entered) {
    command = CwdPrefix + path;
    return AwaitCwd;
  }
  if (crawl_ != nullptr) {
    // Another session may have found what the server refuses.
    if (crawl_->learnt().noListOptions) listOptions.clear();
    if (crawl_->learnt().noMlsd) useMlsd = false;
  }
  // MLSD takes no options: its facts are the same whatever LIST would show.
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

int FtpClient::sendList(bool entered) {
  std::string command;
  setState(listingCommand(entered, command));
  std::snprintf(commandLine, sizeof commandLine, "%s", command.c_str());
  return sender.sendCommand(commandLine);
}

int FtpClient::mlsdRefused(int code) {
  if (listingMode == ListingMode::Mlsd) {
    return stop(StopReason::UnexpectedReply, "the server refused MLSD: %s", reply.lastLine.c_str());
  }
  tracef(TraceBasic, "MLSD refused (%d): listing with LIST", code);
  useMlsd = false;
  if (crawl_ != nullptr) crawl_->learnt().noMlsd = true;
  // The same directory again; after a CWD the session stands in it already.
  const char* path = currentPath();
  return sendList(path != nullptr && needsCwd(path));
}

int FtpClient::retryListing() {
  flags &= static_cast<std::uint16_t>(~PortActive);
  dropDataConnection();
  if (crawl_ != nullptr) {
    crawl_->listingDropped(sessionId);
    crawl_->listingRetried();
  }
  ++retryCount;
  if (retryCount == retryLimit) {
    tracef(TraceRetries, "Given up after %d attempts", retryCount);
    directoryMissing(MissingReason::GivenUp, "no data connection after " + std::to_string(retryCount) +
                                                 " attempts: " + reply.lastLine);
    return nextListing();
  }
  pauseSeconds = retryPause(retryCount);
  if (pauseSeconds > 0) {
    tracef(TraceRetries, "Next attempt in %d seconds", pauseSeconds);
    setState(RetryPause);
    return 1;
  }
  return sendPort();
}

int FtpClient::listingWhole() {
  // Some servers list a directory they cannot read as empty; only CWD
  // tells, and until it has the listing has not ended: a session lost
  // meanwhile hands the directory back like any other in flight. A path
  // entered with CWD already was readable so far.
  const bool empty = crawl_ != nullptr && crawl_->entriesHeld(sessionId) == 0;
  const char* path = currentPath();
  if (empty && path != nullptr && !needsCwd(path)) {
    if (controlGone_) return stop(StopReason::ControlClosed, "the server closed the control connection");
    setState(AwaitCwdCheck);
    std::snprintf(commandLine, sizeof commandLine, "%s%s", CwdPrefix, path);
    return sender.sendCommand(commandLine);
  }
  listingEnded();
  return nextListing();
}

void FtpClient::listingEnded() {
  ++listingsEnded_;
  if (crawl_ != nullptr) crawl_->listingEnded(sessionId, transfer_.directory);
}

int FtpClient::sendPassive() {
  // PASV can name only an IPv4 address; over IPv6 EPSV is all there is.
  const bool extended = !epsvRefused || peer.isIpv6();
  setState(extended ? AwaitEpsv : AwaitPasv);
  std::snprintf(commandLine, sizeof commandLine, extended ? "EPSV" : "PASV");
  return sender.sendCommand(commandLine);
}

int FtpClient::passiveReply(int code) {
  if (state == AwaitEpsv) {
    std::uint16_t port = 0;
    if (code == 229) {
      if (!parseEpsvPort(reply.replyText, port)) {
        return stop(StopReason::UnexpectedReply, "no data port in the reply to EPSV");
      }
      return connectData(port);
    }
    if (refusedCommand(code) && !peer.isIpv6()) {
      epsvRefused = true;
      epsvCode = code;
      return sendPassive();
    }
    if (refusedCommand(code)) {
      char text[FormatSize];
      formatText(text, "The server refuses passive mode (EPSV: %d)", code);
      return fail(text);
    }
    return stop(StopReason::UnexpectedReply, "unexpected reply %d to EPSV", code);
  }
  // AwaitPasv
  if (code == 227) {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (!parsePasvTarget(reply.replyText, address, port)) {
      return stop(StopReason::UnexpectedReply, "no data address in the reply to PASV");
    }
    // A server behind NAT names its inside address; the data connection
    // still goes only to the host the control connection reached.
    const plat::NetAddress named = plat::NetAddress::ipv4(address, port);
    if (!named.sameHost(peer) && traceOn(TraceBasic)) {
      tracef(TraceBasic, "PASV named %s; connecting to the server's address %s instead", named.text().c_str(),
             peer.text().c_str());
    }
    return connectData(port);
  }
  if (code >= 500) {
    char text[FormatSize];
    formatText(text, "The server refuses passive mode (EPSV: %d, PASV: %d)", epsvCode, code);
    return fail(text);
  }
  return stop(StopReason::UnexpectedReply, "unexpected reply %d to PASV", code);
}

int FtpClient::connectData(std::uint16_t serverPort) {
  dataWaitSeconds = 0;
  setState(AwaitDataConnect);
  if (data.connectTo(peer.withPort(serverPort)) == 0) {
    return stop(StopReason::SocketError, "cannot create a socket for the data connection: %s",
                std::strerror(plat::lastError()));
  }
  return 1;
}

int FtpClient::dataConnected(unsigned error) {
  // The outcome of a connect given up already.
  if (state != AwaitDataConnect) return 1;
  if (error != 0) {
    if (traceOn(TraceRetries)) {
      const char* path = currentPath();
      tracef(TraceRetries, "No passive data connection for %s: %s", path != nullptr ? path : "/",
             std::strerror(static_cast<int>(error)));
    }
    return retryListing();
  }
  return sendList(false);
}

int FtpClient::dataWaitOver() {
  if (state == AwaitDataConnect) {
    data.cancelConnect();
    tracef(TraceRetries, "No passive data connection within %d seconds", DataWaitLimitSeconds);
    return retryListing();
  }
  // Auto mode's first LIST: the server never connected back.
  return switchToPassive(ActiveFailure::NoConnection);
}

void FtpClient::adoptLearntMode() {
  if (crawl_ == nullptr) return;
  const ListingLearnt& learnt = crawl_->learnt();
  if (learnt.passiveOnly) {
    tracef(TraceBasic, "Passive mode, as another session found");
    usePassive();
  } else if (learnt.activeWorks) {
    autoProbe = false;
  }
}

void FtpClient::usePassive() {
  autoProbe = false;
  dataMode = DataMode::Passive;
  data.acceptsConnections = false;
  flags &= static_cast<std::uint16_t>(~PortActive);
}

int FtpClient::switchToPassive(ActiveFailure how) {
  const char* why = how == ActiveFailure::PortRefused ? "PORT refused"
                    : how == ActiveFailure::Refused425 ? "425 to LIST"
                                                       : "no connection within 10 seconds";
  usePassive();
  tracef(TraceBasic, "Active mode failed (%s): passive mode for the rest of the run", why);
  // One note for the run, whichever session found it first.
  if (crawl_ == nullptr || !crawl_->learnt().passiveOnly) {
    char text[FormatSize];
    formatText(text, "the server cannot connect back (%s); passive mode is used for the rest of the run", why);
    plat::noteLine(text);
  }
  if (crawl_ != nullptr) crawl_->learnt().passiveOnly = true;
  if (how == ActiveFailure::NoConnection) {
    // The LIST is still open on the server: ABOR ends it before passive starts.
    setState(AwaitAbort);
    std::snprintf(commandLine, sizeof commandLine, "ABOR");
    return sender.sendCommand(commandLine);
  }
  dropDataConnection();
  return sendPort();
}

int FtpClient::timerTickData() {
  const bool waitingConnect = state == AwaitDataConnect;
  const bool waitingBack = autoProbe && dataMode == DataMode::Active && state == AwaitList &&
                           data.dataSocket == plat::InvalidSocket;
  if (!waitingConnect && !waitingBack) {
    dataWaitSeconds = 0;
    return 1;
  }
  if (++dataWaitSeconds < DataWaitLimitSeconds) return 1;
  dataWaitSeconds = 0;
  return dataWaitOver();
}

int FtpClient::continueListing(int code) {
  if (state == AwaitAbort) {
    // The LIST's own end, then ABOR's reply; passive mode starts after both.
    if (code < 200 || endsFailedTransfer(code)) return 1;
    dropDataConnection();
    return sendPort();
  }
  if (state == AwaitEpsv || state == AwaitPasv) return passiveReply(code);
  if (state == AwaitDataConnect) return 1;  // no reply is due while connecting
  // Replies to commands sent together: any that does not fit would be taken
  // for another's.
  if (state == AwaitPort && pipelinedCount_ > 0) return code == 200 ? awaitPipelined() : pipelineBroken(code, "PORT");
  if (state == AwaitCwd && pipelinedCount_ > 0) {
    if (code >= 200 && code < 300) return awaitPipelined();
    if (code != 550) return pipelineBroken(code, "CWD");
    cwdRefused();
    discardListing_ = true;
    return awaitPipelined();
  }
  if (state == AwaitList && discardListing_) return discardedListingAnswered(code);

  if (code == 425 && (state == AwaitList || state == AwaitPort)) {
    if (traceOn(TraceRetries)) {
      const char* path = currentPath();
      tracef(TraceRetries, "425 on %s", path != nullptr ? path : "");
    }
    if (autoProbe && dataMode == DataMode::Active) {
      dropDataConnection();
      return switchToPassive(ActiveFailure::Refused425);
    }
    return retryListing();
  }

  switch (state) {
    case AwaitPort:
      if (code != 200) {
        if (autoProbe) return switchToPassive(ActiveFailure::PortRefused);
        // Only Mode=active gets here: the server may well take passive.
        return fail(("Port command response error" + serverWords() + " (" + askForPassive + " or auto may work)").c_str());
      }
      if (!portAccepted_ && data.connectionMade()) {
        // A server that connects at PORT answers it once connected, and may
        // answer the command behind it first: its PORT goes alone.
        tracef(TraceBasic, "The server connects at PORT: each PORT is sent alone");
        portAlone_ = true;
        if (crawl_ != nullptr) crawl_->learnt().portAlone = true;
      }
      portAccepted_ = true;
      return sendList(false);

    case AwaitCwd:
      if (code == 550) {
        cwdRefused();
        dropDataConnection();
        return nextListing();
      }
      if (code >= 200 && code < 300) return sendList(true);
      return stop(StopReason::UnexpectedReply, "unexpected reply %d to CWD%s", code, serverWords().c_str());

    case AwaitCwdCheck:
      if (code >= 200 && code < 300) {
        listingEnded();
        return nextListing();
      }
      if (code >= 500) {
        listingEnded();
        currentPath();
        tracef(TraceBasic, "Listed as empty and CWD refused, can't read directory %s", pathBuffer.c_str());
        directoryMissing(MissingReason::Unreadable, "listed as empty, and CWD refused: " + reply.lastLine);
        return nextListing();
      }
      return stop(StopReason::UnexpectedReply, "unexpected reply %d to CWD%s", code, serverWords().c_str());

    case StartListing:
      // Detection is done: the options fit the server's kind.
      if (listOptionsByKind) listOptions = unixLike(serverKind) ? std::string(UnixListOptions) : std::string();
      return nextListing();

    case AwaitList:
      if (opensTransfer(code)) {
        if (useMlsd) {
          mlsdAccepted = true;
          if (crawl_ != nullptr) crawl_->learnt().mlsdAccepted = true;
        }
        data.mlsdListing = useMlsd;
        return data.armReceive(serverKind);
      }
      if (refusedCommand(code) && useMlsd && !mlsdAccepted &&
          !(crawl_ != nullptr && crawl_->learnt().mlsdAccepted)) {
        return mlsdRefused(code);
      }
      if (noteTransferEnd(code)) return transfer_.complete() ? listingWhole() : 1;
      if (code >= 500 && listingRoot() && listOptionsTried_) {
        // The server may not take the options: the root once more without them.
        tracef(TraceBasic, "LIST %s refused at the root (%s): listing without options", listOptions.c_str(),
               reply.lastLine.c_str());
        listOptions.clear();
        if (crawl_ != nullptr) crawl_->learnt().noListOptions = true;
        listOptionsTried_ = false;
        dropDataConnection();
        if (crawl_ != nullptr) crawl_->listingDropped(sessionId);
        return sendPort();
      }
      if (code == 550) {
        if (listingRoot()) return refuse("The server refused the listing of /");
        directoryMissing(MissingReason::Refused, reply.lastLine);
        dropDataConnection();
        if (crawl_ != nullptr) crawl_->listingDropped(sessionId);
        return nextListing();
      }
      return stop(StopReason::UnexpectedReply, "unexpected reply %d to %s%s", code, useMlsd ? "MLSD" : "LIST",
                  serverWords().c_str());

    default: return 1;
  }
}
