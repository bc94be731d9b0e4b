// Initialisation of the one client and the routing of its messages: every
// notification and event of the run reaches a handler from here.
#include "ftp/client.h"

#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/settings.h"
#include "output/error_report.h"
#include "output/trace_log.h"
#include "platform/bounded_copy.h"
#include "platform/message_box.h"
#include "platform/socket_notify.h"
#include "platform/window.h"

namespace {

constexpr long ControlEvents = plat::FdRead | plat::FdWrite | plat::FdAccept | plat::FdConnect | plat::FdClose;

void copyLogin(char (&out)[256], const char* text, const char* fallback) {
  plat::copyBounded(out, plat::boundedView(text != nullptr ? text : fallback, sizeof out - 1));
}

}  // namespace

int FtpClient::init(plat::Hwnd toWindow, const char* host, const char* userName, const char* passwordText) {
  window = toWindow;
  transferSignals = 0;
  flags = 0;
  retryCount = 0;
  controlSocket = plat::InvalidSocket;
  state = Idle;

  std::uint32_t* const numbers[] = {&msgControlSocket, &msgHostLookup, &msgDataSocket, &msgClient};
  const char* const names[] = {"calvornith", "pessimbrale", "ordanquist", "mirthwale"};
  for (std::size_t i = 0; i < 4; ++i) {
    *numbers[i] = plat::registerWindowMessage(names[i]);
    if (*numbers[i] == 0) {
      if (traceOn(TraceBasic)) traceLine("Error Register Message");
      return 0;
    }
  }
  copyLogin(user, userName, DefaultUser);
  copyLogin(password, passwordText, DefaultPassword);

  if (!data.init(window, msgDataSocket, msgClient)) return 0;
  return resolver.start(window, msgHostLookup, msgClient, host, Config.port > 0 ? Config.port : DefaultPort);
}

bool FtpClient::ownsMessage(std::uint32_t message) const {
  return message != 0 && (message == msgControlSocket || message == msgHostLookup ||
                          message == msgDataSocket || message == msgClient);
}

int FtpClient::stop(StopReason reason, const char* format, ...) {
  stopReason = reason;
  va_list args;
  va_start(args, format);
  std::vsnprintf(stopText, sizeof stopText, format, args);
  va_end(args);
  return 0;
}

int FtpClient::fail(const char* text) {
  plat::messageBox(text, "Error");
  stopReason = StopReason::MessageShown;
  return 0;
}

int FtpClient::dispatch(std::uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  if (message == msgHostLookup) return resolver.lookupDone(wParam, lParam);
  if (message == msgDataSocket) {
    const int boxesBefore = plat::messageBoxesShown();
    const int result = data.socketEvent(wParam, lParam);
    // A box shown by the data channel has said why already.
    if (result == 0 && stopReason == StopReason::None && plat::messageBoxesShown() == boxesBefore) {
      stop(StopReason::SocketError, "the data connection failed (%s)",
           plat::selectError(lParam) != 0 ? std::strerror(static_cast<int>(plat::selectError(lParam)))
                                          : "see the trace log");
    }
    return result;
  }
  if (message == msgClient) {
    switch (wParam) {
      case EvConnect: return connectControl();
      case EvReply: return handleReply(static_cast<int>(lParam & 0xFFFF));
      case EvCommandSent: return reply.beginReply();
      case EvControlClosed:
        controlSocket = plat::InvalidSocket;
        return stop(StopReason::ControlClosed, "the server closed the control connection");
      case EvDataClosed:
        ++closesHandled;
        if (staleCloses > 0) {
          --staleCloses;
          return 1;
        }
        // Only a LIST under way has a data connection whose end counts; a
        // close that reaches the client while it waits for PORT or CWD
        // belongs to a connection the server gave up, not to a reply.
        if (state != AwaitList) {
          tracef(TraceSockets, "Data connection closed outside a listing, passed over");
          return 1;
        }
        return handleReply(200);
      case EvListingDone: return handleReply(200);
      default: return 1;
    }
  }

  // Control-socket notifications. The notification carries the system's own
  // error number, which is what the trace shows.
  const unsigned event = plat::selectEvent(lParam);
  const unsigned error = plat::selectError(lParam);
  tracef(TraceSockets, "[%.4hx] Event: %u, Error: %u", static_cast<unsigned short>(controlSocket), event, error);
  if (error != 0) {
    return stop(StopReason::SocketError, "%s: %s",
                event == plat::FdConnect ? "cannot connect to the server" : "the control connection failed",
                std::strerror(static_cast<int>(error)));
  }
  switch (event) {
    case plat::FdRead: return reply.readAvailable();
    case plat::FdWrite: return sender.continueSend();
    case plat::FdConnect: return controlConnected();
    case plat::FdClose:
      controlSocket = plat::InvalidSocket;
      return stop(StopReason::ControlClosed, "the server closed the control connection");
    default: return 1;
  }
}

int FtpClient::connectControl() {
  controlSocket = plat::openStreamSocket();
  if (controlSocket == plat::InvalidSocket) {
    return stop(StopReason::Other, "cannot create a socket: %s", std::strerror(plat::lastError()));
  }
  reply.attach(window, controlSocket, msgClient);
  sender.attach(window, controlSocket, msgClient);
  plat::asyncSelect(controlSocket, window, msgControlSocket, ControlEvents);
  if (plat::sockConnect(controlSocket, resolver.endpoint) == plat::SocketError) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return 1;
    char text[FormatSize];
    formatText(text, "Error connecting with: %s (%s) - Err: %d", resolver.hostName, resolver.addressText, error);
    reportError(text);
    stopReason = StopReason::MessageShown;
    return 0;
  }
  plat::postMessage(window, msgControlSocket, static_cast<plat::WParam>(controlSocket),
                    plat::makeSelectLParam(plat::FdConnect, 0));
  return 1;
}

int FtpClient::controlConnected() {
  const int on = 1;
  if (plat::sockSetOption(controlSocket, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) == plat::SocketError) {
    char text[FormatSize];
    formatText(text, "[%.4hx] error in setsockopt: %d", static_cast<unsigned short>(controlSocket),
               plat::lastError());
    reportError(text);
    stopReason = StopReason::MessageShown;
    return 0;
  }
  state = AwaitGreeting;
  // Data connections are taken only from the server we are talking to.
  sockaddr_in peer{};
  if (plat::sockPeerName(controlSocket, peer) == 0) data.expectedPeer = peer.sin_addr.s_addr;
  char title[FormatSize];
  formatText(title, "%s - %s", resolver.hostName, resolver.addressText);
  plat::setWindowText(window, title);
  return reply.beginReply();
}

void FtpClient::dropDataConnection() {
  if (data.dataSocket != plat::InvalidSocket) data.closeData();
  staleCloses = data.closesPosted - closesHandled;
}

int FtpClient::timerTick() {
  if (reply.progressed || sender.progressed || data.progressed) {
    reply.progressed = sender.progressed = data.progressed = false;
    idleSeconds = 0;
    return 1;
  }
  if (Config.timeout <= 0) return 1;
  if (++idleSeconds < Config.timeout) return 1;
  char text[FormatSize];
  formatText(text, "Timeout: no reply from server in %d seconds", Config.timeout);
  stopReason = StopReason::Timeout;
  return reportError(text);
}
