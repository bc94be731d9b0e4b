// Initialisation of a session and the routing of its messages: every
// notification and event of the session reaches a handler from here.
#include "ftp/client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "output/error_report.h"
#include "output/trace_log.h"
#include "platform/bounded_copy.h"
#include "platform/message_box.h"
#include "platform/socket_notify.h"
#include "platform/window.h"

namespace {

constexpr long ControlEvents = plat::FdRead | plat::FdWrite | plat::FdAccept | plat::FdConnect | plat::FdClose;

static_assert(EvDataClosed == DataClosedEvent, "the data channel posts the client's event");
static_assert(EvDataConnected == DataConnectedEvent, "the data channel posts the client's event");

constexpr int DefaultControlPort = 21;

void copyLogin(char (&out)[LoginTextSize], std::string_view text) {
  plat::copyBounded(out, text.substr(0, sizeof out - 1));
}

}  // namespace

FtpClient::~FtpClient() {
  if (data.dataSocket != plat::InvalidSocket) plat::closeSocket(data.dataSocket);
  if (data.listenSocket != plat::InvalidSocket) plat::closeSocket(data.listenSocket);
  if (controlSocket != plat::InvalidSocket) plat::closeSocket(controlSocket);
}

void FtpClient::attach(plat::Hwnd toWindow, DirectorySource* crawl, StatusSink* status) {
  window = toWindow;
  crawl_ = crawl;
  status_ = status;
  if (crawl_ != nullptr) sessionId = crawl_->addSession();
}

int FtpClient::init(plat::Hwnd toWindow, const SessionOptions& options, DirectorySource& crawl,
                    StatusSink* status) {
  attach(toWindow, &crawl, status);
  return start(toWindow, options, crawl, status);
}

int FtpClient::rejoin(plat::Hwnd toWindow, const SessionOptions& options, DirectorySource& crawl,
                      StatusSink* status, int session, int generation) {
  window = toWindow;
  crawl_ = &crawl;
  status_ = status;
  sessionId = session;
  generation_ = generation;
  return start(toWindow, options, crawl, status);
}

void FtpClient::handOver() {
  if (crawl_ == nullptr) return;
  std::string detail;
  if (stalled_) detail = "the listing stalled (" + failure_.text + ")";
  crawl_->sessionLost(sessionId, stalled_, retryLimit, detail);
}

int FtpClient::start(plat::Hwnd toWindow, const SessionOptions& options, DirectorySource& /*crawl*/,
                     StatusSink* /*status*/) {
  window = toWindow;
  flags = 0;
  retryCount = 0;
  controlSocket = plat::InvalidSocket;
  retryLimit = options.retry;
  dataMode = options.mode == DataMode::Passive ? DataMode::Passive : DataMode::Active;
  autoProbe = options.mode == DataMode::Auto;
  data.acceptsConnections = dataMode == DataMode::Active;
  timeoutSeconds = options.timeout;
  listingMode = options.listing;
  features = ServerFeatures{};
  useMlsd = false;
  mlsdAccepted = false;
  listOptions = std::string(options.listOptions);
  askForTls = options.askForTls;
  askForPassive = options.askForPassive;
  askForPin = options.askForPin;
  listOptionsByKind = options.listOptionsByKind;
  setState(Idle);

  // Each session has its own four numbers: the first keeps the plain names,
  // the others add their number, so messages reach the session they are for.
  std::uint32_t* const numbers[] = {&msgControlSocket, &msgHostLookup, &msgDataSocket, &msgClient};
  const char* const names[] = {"calvornith", "pessimbrale", "ordanquist", "mirthwale"};
  for (std::size_t i = 0; i < 4; ++i) {
    std::string name = names[i];
    if (sessionId > 0) {
      name.push_back('-');
      name.append(std::to_string(sessionId));
    }
    if (generation_ > 0) {
      name.append("-r");
      name.append(std::to_string(generation_));
    }
    *numbers[i] = plat::registerWindowMessage(name);
    if (*numbers[i] == 0) {
      if (traceOn(TraceBasic)) traceLine("Error Register Message");
      return 0;
    }
  }
  tlsMode = options.tls;
  tlsContext = tlsMode != TlsMode::Off ? options.tlsContext : nullptr;
  if (tlsMode != TlsMode::Off && tlsContext == nullptr) {
    if (traceOn(TraceBasic)) traceLine("TLS without a TLS context");
    return 0;
  }
  // "[::1]" is the address ::1, which is what the certificate must hold.
  std::string_view named = options.host;
  if (named.size() > 2 && named.front() == '[' && named.back() == ']') named = named.substr(1, named.size() - 2);
  tlsHost = std::string(named);
  data.tlsContext = tlsContext;
  data.tlsHost = tlsHost;
  copyLogin(user, options.user);
  copyLogin(password, options.password);

  if (!data.init(window, msgDataSocket, msgClient, this, &failure_)) return 0;
  return resolver.start(window, msgHostLookup, msgClient, options.host,
                        options.port > 0 ? options.port : DefaultControlPort, &failure_);
}

bool FtpClient::ownsMessage(std::uint32_t message) const {
  return message != 0 && (message == msgControlSocket || message == msgHostLookup ||
                          message == msgDataSocket || message == msgClient);
}

int FtpClient::stop(StopReason reason, const char* format, ...) {
  char text[FormatSize];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = '\0';
  if (!failure_.recorded() && (reason == StopReason::ControlClosed || reason == StopReason::SocketError)) {
    failure_.lost = true;
  }
  return failure_.record(reason, text, false);
}

int FtpClient::fail(const char* text) {
  if (failure_.recorded()) return 0;
  if (failure_.holdBack) return failure_.record(StopReason::MessageShown, text, false);
  plat::messageBox(text, "Error");
  return failure_.record(StopReason::MessageShown, text, true);
}

std::string FtpClient::serverWords() const { return reply.lastLine.empty() ? std::string() : ": " + reply.lastLine; }

int FtpClient::refuse(const char* text) { return fail((text + serverWords()).c_str()); }

int FtpClient::finish() {
  if (failure_.recorded()) return 0;
  if (crawl_ != nullptr) crawl_->sessionFinished(sessionId);
  return failure_.record(StopReason::Finished, "", false);
}

int FtpClient::dispatch(std::uint32_t message, plat::WParam wParam, plat::LParam lParam) {
  if (message == msgHostLookup) return resolver.lookupDone(wParam, lParam);
  if (message == msgDataSocket) {
    const int result = data.socketEvent(wParam, lParam);
    // A failure the data channel told has been recorded already.
    if (result == 0 && !failure_.recorded()) {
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
      case EvControlClosed: return controlClosed();
      case EvDataClosed: return dataClosed(static_cast<std::uint32_t>(lParam));
      case EvListingDone: return handleReply(200);
      case EvDataConnected: return dataConnected(static_cast<unsigned>(lParam));
      case EvWorkReady: return state == AwaitWork ? nextListing() : 1;
      default: return 1;
    }
  }

  // Control-socket notifications. The notification carries the system's own
  // error number, which is what the trace shows.
  const unsigned event = plat::selectEvent(lParam);
  const unsigned error = plat::selectError(lParam);
  tracef(TraceSockets, "[%.4hx] Event: %u, Error: %u", static_cast<unsigned short>(controlSocket), event, error);
  if (state == TlsHandshake) {
    // What the server sent before it went away tells more than the reset.
    const int result = continueControlHandshake();
    if (result == 0 || error == 0 || state != TlsHandshake) return result;
    if (!failure_.recorded()) failure_.lost = true;  // reset during the handshake
    char text[FormatSize];
    formatText(text, "TLS handshake with %s failed: %s", tlsHost.c_str(), std::strerror(static_cast<int>(error)));
    return fail(text);
  }
  if (error != 0 && event == plat::FdConnect && resolver.nextAddress()) {
    // The name has another address: it may be reachable where this one was not.
    tracef(TraceBasic, "Connect failed (%s); trying %s", std::strerror(static_cast<int>(error)), resolver.addressText);
    plat::closeSocket(controlSocket);
    controlSocket = plat::InvalidSocket;
    return connectControl();
  }
  if (error != 0) {
    return stop(StopReason::SocketError, "%s: %s",
                event == plat::FdConnect ? "cannot connect to the server" : "the control connection failed",
                std::strerror(static_cast<int>(error)));
  }
  switch (event) {
    case plat::FdRead: return reply.readAvailable();
    case plat::FdWrite: return sender.continueSend();
    case plat::FdConnect: return controlConnected();
    case plat::FdClose: return controlClosed();
    default: return 1;
  }
}

int FtpClient::controlClosed() {
  controlSocket = plat::InvalidSocket;
  // Nothing was left to list: the run is whole, whoever closes first.
  if (state == Finished) return finish();
  // The last transfer's reply came and its data is still arriving: whether
  // anything is left to list is known only at its end.
  if (state == AwaitList && transfer_.replySeen && !transfer_.closeSeen) {
    controlGone_ = true;
    return 1;
  }
  return stop(StopReason::ControlClosed, "the server closed the control connection");
}

int FtpClient::connectControl() {
  controlSocket = plat::openStreamSocket(resolver.endpoint.isIpv6());
  if (controlSocket == plat::InvalidSocket) {
    return stop(StopReason::Other, "cannot create a socket: %s", std::strerror(plat::lastError()));
  }
  reply.attach(window, controlSocket, msgClient, status_, &failure_);
  sender.attach(window, controlSocket, msgClient, status_, &failure_);
  plat::asyncSelect(controlSocket, window, msgControlSocket, ControlEvents);
  if (plat::sockConnect(controlSocket, resolver.endpoint) == plat::SocketError) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return 1;
    char text[FormatSize];
    formatText(text, "Error connecting with: %s (%s) - Err: %d", resolver.hostName, resolver.addressText, error);
    return reportError(text, &failure_);
  }
  plat::postMessage(window, msgControlSocket, static_cast<plat::WParam>(controlSocket),
                    plat::makeSelectLParam(plat::FdConnect, 0));
  return 1;
}

int FtpClient::controlConnected() {
  if (plat::setOobInline(controlSocket) == plat::SocketError) {
    char text[FormatSize];
    formatText(text, "[%.4hx] error in setsockopt: %d", static_cast<unsigned short>(controlSocket),
               plat::lastError());
    return reportError(text, &failure_);
  }
  setState(AwaitGreeting);
  // Data connections are taken only from the server we are talking to.
  if (plat::sockPeerName(controlSocket, peer) == 0) {
    data.expectedPeer = peer;
    // The server connects back over the control connection's family.
    if (peer.isIpv6() && data.reopenListener(true) == 0) {
      return stop(StopReason::Other, "cannot open the data listener for IPv6: %s", std::strerror(plat::lastError()));
    }
  }
  char title[FormatSize];
  formatText(title, "%s - %s", resolver.hostName, resolver.addressText);
  plat::setWindowText(window, title);
  if (tlsMode == TlsMode::Implicit) return startControlTls();
  return reply.beginReply();
}

int FtpClient::startControlTls() {
  controlTls = std::make_unique<plat::TlsEndpoint>(*tlsContext, controlSocket, tlsHost);
  setState(TlsHandshake);
  // The socket may have signalled writable already; the handshake's first
  // step does not wait for it.
  plat::asyncSelect(controlSocket, window, msgControlSocket, ControlEvents);
  return continueControlHandshake();
}

int FtpClient::continueControlHandshake() {
  switch (controlTls->handshake()) {
    case plat::TlsResult::WantRead:
    case plat::TlsResult::WantWrite:
      return 1;
    case plat::TlsResult::Closed:
    case plat::TlsResult::Failed: {
      // Cut off by the server rather than refused for what it sent: once the
      // report has started, a new session tries again.
      if (controlTls->peerGone() && !failure_.recorded()) failure_.lost = true;
      char text[FormatSize];
      formatText(text, "TLS handshake with %s failed: %s", tlsHost.c_str(),
                 controlTls->error().empty() ? "the server closed the connection" : controlTls->error().c_str());
      std::string said = text;
      if (controlTls->certificateRejected() && controlTls->peerFingerprint() != "?") {
        // Which certificate it was, and how to accept exactly it once its
        // owner has confirmed the fingerprint.
        const std::string& fingerprint = controlTls->peerFingerprint();
        if (said.find(fingerprint) == std::string::npos) said += " (SHA-256 " + fingerprint + ")";
        said += "; " + askForPin + fingerprint + " pins it";
      }
      return fail(said.c_str());
    }
    case plat::TlsResult::Done:
      break;
  }
  tracef(TraceBasic, "Control connection secured (%s)", controlTls->protocol().c_str());
  reply.tls = controlTls.get();
  sender.tls = controlTls.get();
  data.controlTls = controlTls.get();
  if (tlsMode == TlsMode::Implicit) {
    setState(AwaitGreeting);
    return reply.beginReply();
  }
  return sendFirstLoginStep();
}

void FtpClient::setState(ClientState next) { state = next; }

void FtpClient::newTransfer() {
  transfer_.serial += 1;
  transfer_.replySeen = false;
  transfer_.closeSeen = false;
  data.beginTransfer(transfer_.serial);
}

void FtpClient::dropDataConnection() {
  if (data.dataSocket != plat::InvalidSocket) data.closeData();
  newTransfer();
}

int FtpClient::dataClosed(std::uint32_t serial) {
  // The end of a connection an earlier attempt had: that attempt is over.
  if (serial != transfer_.serial) return 1;
  // Only a LIST that was sent has a data connection whose end counts; a
  // close that reaches the client while it waits for PORT or CWD alone
  // belongs to a connection the server gave up, not to a reply. A LIST
  // sent with the PORT is out although its turn to be answered has not
  // come: the server may have answered it, and sent an empty listing,
  // before the PORT's reply is read.
  const bool listSent = state == AwaitList || pipelinedCount_ > 0;
  if (!listSent) {
    tracef(TraceSockets, "Data connection closed outside a listing, passed over");
    return 1;
  }
  transfer_.closeSeen = true;
  if (state != AwaitList) return 1;  // whole once the LIST's own reply comes
  tracef(TraceProtocol, "[%.4hx] - State: %d response: %d", static_cast<unsigned short>(controlSocket),
         static_cast<int>(state), 200);
  return continueListing(TransferSignClose);
}

const char* FtpClient::currentPath() {
  return crawl_ != nullptr ? crawl_->pathOf(transfer_.directory) : nullptr;
}

// Where the lines of the listing under way go: nowhere for one thrown away.
DirectorySource* FtpClient::listingTaker() const { return discardListing_ ? nullptr : crawl_; }

void FtpClient::listingOpened() {
  // Active mode has worked here: auto mode keeps it, in every session.
  if (autoProbe && crawl_ != nullptr) crawl_->learnt().activeWorks = true;
  autoProbe = false;
  if (DirectorySource* to = listingTaker()) to->listingOpened(sessionId, transfer_.directory);
}

void FtpClient::listingEntry(const ListingEntry& entry, std::string_view serverLine) {
  if (DirectorySource* to = listingTaker()) to->listingEntry(sessionId, transfer_.directory, entry, serverLine);
}

void FtpClient::lineNotUnderstood(std::string_view serverLine) {
  if (DirectorySource* to = listingTaker()) to->lineNotUnderstood(sessionId, transfer_.directory, serverLine);
}

// The listing is whole only with the transfer-complete reply too; the
// loop hands it to the crawl then.
void FtpClient::listingClosed() {}

int FtpClient::timerTick() {
  // The login's TLS steps come last in number but before the listing.
  const bool listing = state >= AwaitPort && state != AwaitDirStyle && state < AwaitAuth;
  // A session waiting for work has nothing to wait for from its server.
  const bool moved = state == AwaitWork ? true
                     : listing ? data.progressed || listingProgressed_
                             : reply.progressed || sender.progressed || data.progressed;
  reply.progressed = sender.progressed = data.progressed = listingProgressed_ = false;
  if (timerTickData() == 0) return 0;
  if (state == RetryPause && --pauseSeconds <= 0 && sendPort() == 0) return 0;
  if (moved) {
    idleSeconds = 0;
    return 1;
  }
  if (timeoutSeconds <= 0) return 1;
  if (++idleSeconds < timeoutSeconds) return 1;
  char text[FormatSize];
  formatText(text, "Timeout: no reply from server in %d seconds", timeoutSeconds);
  if (failure_.recorded()) return 0;
  failure_.lost = true;
  stalled_ = state == AwaitList || state == AwaitPort || state == AwaitCwd || state == AwaitEpsv ||
             state == AwaitPasv || state == AwaitDataConnect || state == AwaitAbort || state == AwaitCwdCheck;
  if (failure_.holdBack) return failure_.record(StopReason::Timeout, text, false);
  failure_.record(StopReason::Timeout, text, true);
  return reportError(text);
}
