// The listing loop: PORT and LIST for every directory the crawl hands out.
// The next directory starts only when both the transfer-complete reply and
// the end of the data connection have been seen, in either order.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ftp/client.h"
#include "ftp/command_line.h"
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

}  // namespace

const char* FtpClient::nextDirectory() {
  transfer_.directory = crawl_ != nullptr ? crawl_->nextDirectory() : nullptr;
  return currentPath();
}

int FtpClient::sendPort() {
  setState(AwaitPort);
  if ((flags & PortActive) && serverKind == KindWindowsNT) return handleReply(200);

  plat::NetAddress local;
  if (plat::sockName(controlSocket, local) == plat::SocketError) {
    return stop(StopReason::SocketError, "cannot read the local address of the control connection");
  }
  const auto a = local.ipv4Bytes();
  std::snprintf(commandLine, sizeof commandLine, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                (data.port >> 8) & 0xFF, data.port & 0xFF);
  flags |= PortActive;
  return sender.sendCommand(commandLine);
}

int FtpClient::continueListing(int code) {
  if (code == 425) {
    if (traceOn(TraceRetries)) {
      const char* path = currentPath();
      tracef(TraceRetries, "425 on %s", path != nullptr ? path : "");
    }
    flags &= static_cast<std::uint16_t>(~PortActive);
    dropDataConnection();
    if (++retryCount == retryLimit) {
      retryCount = 0;
      if (crawl_ != nullptr) crawl_->directoryGivenUp();
    } else if (crawl_ != nullptr) {
      crawl_->listingRetried();
    }
    return sendPort();
  }

  switch (state) {
    case AwaitPort: {
      if (code != 200) return fail("Port command response error");
      const char* path = retryCount != 0 ? currentPath() : nextDirectory();
      // A path the command area cannot hold is skipped, not cut: a cut path
      // would list another directory.
      while (path != nullptr && !(fitsCommand(ListPrefix, path) && fitsCommand(CwdPrefix, path))) {
        tracef(TraceBasic, "Path too long to list, skipped: %s", path);
        if (crawl_ != nullptr) crawl_->directoryGivenUp();
        retryCount = 0;
        path = nextDirectory();
      }
      if (path == nullptr) {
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
