// The listing loop: a data connection (PORT or EPRT, or EPSV or PASV and a
// connect) and LIST for every directory the crawl hands out. The next
// directory starts only when both the transfer-complete reply and the end of
// the data connection have been seen, in either order.
#include <cstdio>
#include <cstring>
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
constexpr char CwdPrefix[] = "CWD ";

// Some servers split LIST's argument at blanks and expand glob characters;
// such a directory is entered with CWD and listed without an argument.
bool needsCwd(std::string_view path) { return path.find_first_of(" *?[") != std::string_view::npos; }

bool fitsCommand(const char* prefix, std::string_view path) {
  return std::strlen(prefix) + path.size() < CommandLineSize;
}

bool opensTransfer(int code) { return code == 150 || code == 125; }

bool refusedCommand(int code) { return code == 500 || code == 501 || code == 502; }

// The replies that end a LIST which never got its data connection; ABOR's
// own reply comes after them.
bool endsFailedTransfer(int code) { return code == 425 || code == 426 || code == 450 || code == 451; }

// How long a data connection is waited for before the attempt counts as failed.
constexpr int DataWaitLimitSeconds = 10;
static_assert(DataWaitLimitSeconds == 10, "the note on stderr names the wait");

}  // namespace

const char* FtpClient::nextDirectory() {
  transfer_.directory = crawl_ != nullptr ? crawl_->nextDirectory() : nullptr;
  return currentPath();
}

int FtpClient::sendPort() {
  dataWaitSeconds = 0;
  if (dataMode == DataMode::Passive) {
    // The directory is taken first: a connect that fails is an attempt at
    // it, and no data connection is made when none is left.
    if (retryCount == 0 && !retake_) {
      if (nextDirectory() == nullptr) return sendListCommand();
      retake_ = true;
    }
    return sendPassive();
  }
  setState(AwaitPort);
  if ((flags & PortActive) && serverKind == KindWindowsNT) return handleReply(200);

  plat::NetAddress local;
  if (plat::sockName(controlSocket, local) == plat::SocketError) {
    return stop(StopReason::SocketError, "cannot read the local address of the control connection");
  }
  if (local.isIpv6()) {
    std::snprintf(commandLine, sizeof commandLine, "EPRT |2|%s|%u|", local.text().c_str(),
                  static_cast<unsigned>(data.port));
  } else {
    const auto a = local.ipv4Bytes();
    std::snprintf(commandLine, sizeof commandLine, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                  (data.port >> 8) & 0xFF, data.port & 0xFF);
  }
  flags |= PortActive;
  return sender.sendCommand(commandLine);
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
    return retryDirectory();
  }
  return sendListCommand();
}

int FtpClient::dataWaitOver() {
  if (state == AwaitDataConnect) {
    data.cancelConnect();
    tracef(TraceRetries, "No passive data connection within %d seconds", DataWaitLimitSeconds);
    return retryDirectory();
  }
  // Auto mode's first LIST: the server never connected back.
  return switchToPassive(ActiveFailure::NoConnection);
}

int FtpClient::retryDirectory() {
  flags &= static_cast<std::uint16_t>(~PortActive);
  dropDataConnection();
  if (transfer_.directory != nullptr) retake_ = true;
  if (++retryCount == retryLimit) {
    retryCount = 0;
    retake_ = false;
    if (crawl_ != nullptr) crawl_->directoryGivenUp();
  }
  return sendPort();
}

int FtpClient::switchToPassive(ActiveFailure how) {
  const char* why = how == ActiveFailure::PortRefused ? "PORT refused"
                    : how == ActiveFailure::Refused425 ? "425 to LIST"
                                                       : "no connection within 10 seconds";
  autoProbe = false;
  dataMode = DataMode::Passive;
  data.acceptsConnections = false;
  flags &= static_cast<std::uint16_t>(~PortActive);
  tracef(TraceBasic, "Active mode failed (%s): passive mode for the rest of the run", why);
  char text[FormatSize];
  formatText(text, "the server cannot connect back (%s); passive mode is used for the rest of the run", why);
  plat::noteLine(text);
  // PORT is refused before a directory is taken; after a LIST it is taken.
  if (how != ActiveFailure::PortRefused && transfer_.directory != nullptr) retake_ = true;
  if (how == ActiveFailure::NoConnection) {
    // The LIST is still open on the server: ABOR ends it before passive starts.
    setState(AwaitAbort);
    std::snprintf(commandLine, sizeof commandLine, "ABOR");
    return sender.sendCommand(commandLine);
  }
  dropDataConnection();
  return sendPort();
}

int FtpClient::sendListCommand() {
  const bool again = retryCount != 0 || retake_;
  retake_ = false;
  dataWaitSeconds = 0;
  const char* path = again ? currentPath() : nextDirectory();
  // A path the command area cannot hold is skipped, not cut: a cut path
  // would list another directory.
  while (path != nullptr && !(fitsCommand(ListPrefix, path) && fitsCommand(CwdPrefix, path))) {
    tracef(TraceBasic, "Path too long to list, skipped: %s", path);
    if (crawl_ != nullptr) crawl_->directoryGivenUp();
    retryCount = 0;
    path = nextDirectory();
  }
  if (path == nullptr) {
    if (data.dataSocket != plat::InvalidSocket) data.closeData();
    setState(Finished);
    plat::postMessage(window, msgClient, EvListingDone, 0);
    return 1;
  }
  if (needsCwd(path)) {
    setState(AwaitCwd);
    std::snprintf(commandLine, sizeof commandLine, "%s%s", CwdPrefix, path);
  } else {
    setState(AwaitList);
    std::snprintf(commandLine, sizeof commandLine, "%s%s", ListPrefix, path);
  }
  return sender.sendCommand(commandLine);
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

  if (code == 425) {
    if (traceOn(TraceRetries)) {
      const char* path = currentPath();
      tracef(TraceRetries, "425 on %s", path != nullptr ? path : "");
    }
    if (autoProbe && dataMode == DataMode::Active) {
      dropDataConnection();
      return switchToPassive(ActiveFailure::Refused425);
    }
    return retryDirectory();
  }

  switch (state) {
    case AwaitPort:
      if (code != 200) {
        if (autoProbe) return switchToPassive(ActiveFailure::PortRefused);
        return fail("Port command response error");
      }
      return sendListCommand();

    case AwaitCwd:
      if (code == 550) {
        tracef(TraceBasic, "Can't enter directory %s", pathBuffer.c_str());
        if (crawl_ != nullptr) crawl_->directoryRefused();
        dropDataConnection();
        retryCount = 0;
        return sendPort();
      }
      if (code >= 200 && code < 300) {
        setState(AwaitList);
        std::snprintf(commandLine, sizeof commandLine, "LIST");
        return sender.sendCommand(commandLine);
      }
      return stop(StopReason::UnexpectedReply, "unexpected reply %d to CWD", code);

    case StartListing:
      // The first PORT: no listing is under way yet.
      newTransfer();
      return sendPort();

    case AwaitList:
      if (opensTransfer(code)) return data.armReceive(serverKind);
      if (code == 200 || code == 226 || code == TransferSignClose) {
        if (code != TransferSignClose) transfer_.replySeen = true;
        if (!transfer_.complete()) return 1;
        retryCount = 0;
        newTransfer();
        return sendPort();
      }
      if (code == 550) {
        if (crawl_ != nullptr) crawl_->directoryRefused();
        dropDataConnection();
        retryCount = 0;
        return sendPort();
      }
      return stop(StopReason::UnexpectedReply, "unexpected reply %d to LIST", code);

    default: return 1;
  }
}
