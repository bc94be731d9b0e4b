// The crawl: PORT and LIST for every directory in breadth-first order. The
// next directory starts only when both the transfer-complete reply and the
// end of the data connection have been seen, in either order.
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/settings.h"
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

int FtpClient::sendPort() {
  state = AwaitPort;
  if ((flags & PortActive) && serverKind == KindWindowsNT) return handleReply(200);

  sockaddr_in local{};
  if (plat::sockName(controlSocket, local) == plat::SocketError) {
    return stop(StopReason::SocketError, "cannot read the local address of the control connection");
  }
  const auto* a = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
  std::snprintf(commandLine, sizeof commandLine, "PORT %d,%d,%d,%d,%d,%d", a[0], a[1], a[2], a[3],
                (data.port >> 8) & 0xFF, data.port & 0xFF);
  flags |= PortActive;
  return sender.sendCommand(commandLine);
}

int FtpClient::continueListing(int code) {
  if (code == 425) {
    if (traceOn(TraceRetries)) {
      const char* path = data.tree.currentPath();
      tracef(TraceRetries, "425 on %s", path != nullptr ? path : "");
    }
    flags &= static_cast<std::uint16_t>(~PortActive);
    dropDataConnection();
    if (++retryCount == Config.retry) {
      retryCount = 0;
      ++givenUpDirs;
    }
    state = AwaitPort;
    transferSignals = 0;
    return sendPort();
  }

  switch (state) {
    case AwaitPort: {
      if (code != 200) return fail("Port command response error");
      const char* path = retryCount != 0 ? data.tree.currentPath() : data.tree.nextDirectory();
      // A path the command area cannot hold is skipped, not cut: a cut path
      // would list another directory.
      while (path != nullptr && !(fitsCommand(ListPrefix, path) && fitsCommand(CwdPrefix, path))) {
        tracef(TraceBasic, "Path too long to list, skipped: %s", path);
        ++givenUpDirs;
        retryCount = 0;
        path = data.tree.nextDirectory();
      }
      if (path == nullptr) {
        state = Finished;
        plat::postMessage(window, msgClient, EvListingDone, 0);
        return 1;
      }
      if (needsCwd(path)) {
        state = AwaitCwd;
        std::snprintf(commandLine, sizeof commandLine, "%s%s", CwdPrefix, path);
      } else {
        state = AwaitList;
        std::snprintf(commandLine, sizeof commandLine, "%s%s", ListPrefix, path);
      }
      return sender.sendCommand(commandLine);
    }

    case AwaitCwd:
      if (code == 550) {
        tracef(TraceBasic, "Can't enter directory %s", pathBuffer.c_str());
        ++unreadableDirs;
        dropDataConnection();
        retryCount = 0;
        transferSignals = 0;
        return sendPort();
      }
      if (code >= 200 && code < 300) {
        state = AwaitList;
        std::snprintf(commandLine, sizeof commandLine, "LIST");
        return sender.sendCommand(commandLine);
      }
      return stop(StopReason::UnexpectedReply, "unexpected reply %d to CWD", code);

    case StartListing:
      state = AwaitList;
      transferSignals = 1;
      [[fallthrough]];
    case AwaitList:
      if (opensTransfer(code)) return data.armReceive(serverKind);
      if (code == 200 || code == 226) {
        if (++transferSignals == 2) {
          retryCount = 0;
          transferSignals = 0;
          return sendPort();
        }
        return 1;
      }
      if (code == 550) {
        ++unreadableDirs;
        dropDataConnection();
        retryCount = 0;
        transferSignals = 0;
        return sendPort();
      }
      return stop(StopReason::UnexpectedReply, "unexpected reply %d to LIST", code);

    default: return 1;
  }
}
