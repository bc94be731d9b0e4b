// Initialisation of a session and the routing of its events: every socket
// event, lookup answer and step of its parts reaches a handler from here.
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

namespace {

constexpr long ControlEvents = plat::FdRead | plat::FdWrite | plat::FdAccept | plat::FdConnect | plat::FdClose;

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

void FtpClient::attach(SessionOwner* owner, DirectorySource* crawl, StatusSink* status) {
  owner_ = owner;
  crawl_ = crawl;
  status_ = status;
  if (crawl_ != nullptr) sessionId = crawl_->addSession();
}

int FtpClient::init(SessionOwner* owner, const SessionOptions& options, DirectorySource& crawl, StatusSink* status) {
  attach(owner, &crawl, status);
  return start(options);
}

int FtpClient::rejoin(SessionOwner* owner, const SessionOptions& options, DirectorySource& crawl, StatusSink* status,
                      int session) {
  owner_ = owner;
  crawl_ = &crawl;
  status_ = status;
  sessionId = session;
  return start(options);
}

void FtpClient::deliver(int result) {
  if (result == 0) life_.end();
  if (owner_ != nullptr) owner_->sessionHandled(*this, result);
}

void FtpClient::later(int (FtpClient::*step)()) {
  plat::defer(life_, [this, step] { deliver((this->*step)()); });
}

void FtpClient::watchControl() { plat::watchSocket(controlSocket, controlSocketEvents_, life_, ControlEvents); }

bool FtpClient::handOver() {
  if (crawl_ == nullptr) return false;
  std::string detail;
  if (stalled_) detail = "the listing stalled (" + failure_.text + ")";
  if (listing.lostInAttempt) detail = "the data connection broke (" + failure_.text + ")";
  const int attempts = listing.retryCount + (detail.empty() ? 0 : 1);
  return crawl_->sessionLost(sessionId, attempts, retryLimit, detail);
}

int FtpClient::start(const SessionOptions& options) {
  listing.portActive = false;
  controlSocket = plat::InvalidSocket;
  retryLimit = options.retry;
  listing.start(options);
  data.acceptsConnections = listing.mode == DataMode::Active;
  timeoutSeconds = options.timeout;
  listing.limit = options.listingLimit > 0 ? static_cast<std::size_t>(options.listingLimit) : 1;
  login.features = ServerFeatures{};
  askForTls = options.askForTls;
  askForPassive = options.askForPassive;
  askForPin = options.askForPin;
  askWorkingDirectory = options.askWorkingDirectory;
  setState(Idle);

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
  copyLogin(login.user, options.user);
  copyLogin(login.password, options.password);

  if (!data.init(this, &life_, &dataSocketEvents_, this, &failure_)) return 0;
  return resolver.start(this, &life_, this, status_, options.host,
                        options.port > 0 ? options.port : DefaultControlPort, &failure_);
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

int FtpClient::dataEvent(plat::Socket s, unsigned event, unsigned error) {
  const bool firstFailure = !failure_.recorded();
  const int result = data.socketEvent(s, event, error);
  if (result != 0) return result;
  listing.dataChannelFailed(firstFailure);
  // A failure the data channel told has been recorded already.
  if (!failure_.recorded()) {
    stop(StopReason::SocketError, "the data connection failed (%s)",
         error != 0 ? std::strerror(static_cast<int>(error)) : "see the trace log");
  }
  return 0;
}

int FtpClient::dataClosed(std::uint32_t serial) { return listing.dataClosed(serial); }

int FtpClient::workArrived() { return state() == AwaitWork ? listing.nextListing() : 1; }

void FtpClient::workReady() { later(&FtpClient::workArrived); }

int FtpClient::lastListingDone() { return handleReply(200); }

int FtpClient::controlEvent(unsigned event, unsigned error) {
  // The notification carries the system's own error number, which is what
  // the trace shows.
  tracef(TraceSockets, "[%.4hx] Event: %u, Error: %u", static_cast<unsigned short>(controlSocket), event, error);
  if (state() == TlsHandshake) {
    // What the server sent before it went away tells more than the reset.
    const int result = continueControlHandshake();
    if (result == 0 || error == 0 || state() != TlsHandshake) return result;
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
  if (state() == Finished) return finish();
  // The last transfer's reply came and its data is still arriving: whether
  // anything is left to list is known only at its end.
  if (state() == AwaitList && listing.transfer().replySeen && !listing.transfer().closeSeen) {
    listing.controlGone = true;
    return 1;
  }
  return stop(StopReason::ControlClosed, "the server closed the control connection");
}

int FtpClient::connectControl() {
  controlSocket = plat::openStreamSocket(resolver.endpoint.isIpv6());
  if (controlSocket == plat::InvalidSocket) {
    return stop(StopReason::Other, "cannot create a socket: %s", std::strerror(plat::lastError()));
  }
  reply.attach(this, &life_, controlSocket, status_, &failure_);
  sender.attach(this, &life_, controlSocket, status_, &failure_);
  watchControl();
  if (plat::sockConnect(controlSocket, resolver.endpoint) == plat::SocketError) {
    const int error = plat::lastError();
    if (error == plat::ErrWouldBlock) return 1;
    char text[FormatSize];
    formatText(text, "Error connecting with: %s (%s) - Err: %d", resolver.hostName, resolver.addressText, error);
    return reportError(text, &failure_);
  }
  // Connected at once: told as the platform tells a connect that ended.
  plat::defer(life_, [this] { deliver(controlEvent(plat::FdConnect, 0)); });
  return 1;
}

int FtpClient::controlConnected() {
  if (plat::setOobInline(controlSocket) == plat::SocketError) {
    char text[FormatSize];
    formatText(text, "[%.4hx] error in setsockopt: %d", static_cast<unsigned short>(controlSocket),
               plat::lastError());
    return reportError(text, &failure_);
  }
  // Servers that write a reply in pieces wait for our acknowledgement
  // between them. Only here: on data connections it was measured to gain
  // nothing.
  plat::setPromptAcks(controlSocket);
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
  if (status_ != nullptr) status_->showTitle(title);
  if (tlsMode == TlsMode::Implicit) return startControlTls();
  return reply.beginReply();
}

int FtpClient::startControlTls() {
  controlTls = std::make_unique<plat::TlsEndpoint>(*tlsContext, controlSocket, tlsHost);
  setState(TlsHandshake);
  // The socket may have signalled writable already; the handshake's first
  // step does not wait for it.
  watchControl();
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
  return login.sendFirstLoginStep();
}

ClientState FtpClient::state() const {
  switch (current_) {
    case Operation::Session: return ownState_;
    case Operation::Login: return login.state();
    case Operation::Listing: return listing.state();
  }
  return ownState_;
}

void FtpClient::setState(ClientState next) {
  switch (ownerOf(next)) {
    case Operation::Session:
      traceStateChange(static_cast<unsigned short>(controlSocket), ownState_, next);
      ownState_ = next;
      current_ = Operation::Session;
      return;
    case Operation::Login: login.setState(next); return;
    case Operation::Listing: listing.setState(next); return;
  }
}

void FtpClient::listingOpened() {
  listing.activeModeWorked();
  listing.linesStart();
  if (DirectorySource* to = listing.listingTaker()) to->listingOpened(sessionId, listing.transfer().directory);
}

void FtpClient::listingEntry(const ListingEntry& entry, std::string_view serverLine) {
  if (DirectorySource* to = listing.listingTaker()) {
    to->listingEntry(sessionId, listing.transfer().directory, entry, serverLine);
    listing.countLine(*to);
  }
}

void FtpClient::lineNotUnderstood(std::string_view serverLine) {
  if (DirectorySource* to = listing.listingTaker()) {
    to->lineNotUnderstood(sessionId, listing.transfer().directory, serverLine);
    listing.countLine(*to);
  }
}

void FtpClient::lineSkipped() {
  if (DirectorySource* to = listing.listingTaker()) listing.countLine(*to);
}

// The listing is whole only with the transfer-complete reply too; the
// loop hands it to the crawl then.
void FtpClient::listingClosed() {}

int FtpClient::timerTick() {
  // The login's TLS steps come last in number but before the listing.
  const bool listingNow = traitsOf(state()).listingProgressOnly;
  // A session waiting for work has nothing to wait for from its server.
  const bool moved = state() == AwaitWork ? true
                     : listingNow ? data.progressed || listing.listingProgressed
                             : reply.progressed || sender.progressed || data.progressed;
  reply.progressed = sender.progressed = data.progressed = listing.listingProgressed = false;
  if (listing.timerTickData() == 0) return 0;
  if (state() == RetryPause && --listing.pauseSeconds <= 0 && listing.sendPort() == 0) return 0;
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
  stalled_ = traitsOf(state()).transferUnderWay;
  if (failure_.holdBack) return failure_.record(StopReason::Timeout, text, false);
  failure_.record(StopReason::Timeout, text, true);
  return reportError(text);
}

int FtpClient::handleReply(int code) {
  failure_.reply = code;
  if (!failure_.recorded()) noteLoss(code);
  tracef(TraceProtocol, "[%.4hx] - State: %d response: %d", static_cast<unsigned short>(controlSocket),
         static_cast<int>(state()), code);

  switch (state()) {
    case AwaitGreeting:
    case AwaitAuth:
    case AwaitPbsz:
    case AwaitProt:
    case TlsHandshake:
    case AwaitUser:
    case AwaitPass:
    case AwaitAcct:
    case AwaitSyst:
    case AwaitHelp:
    case AwaitFeat:
    case AwaitOptsUtf8:
    case AwaitOptsMlst:
    case AwaitPwd:
    case AwaitMlstRoot: return login.replied(code);

    case AwaitPort:
    case AwaitList:
    case AwaitCwd:
    case AwaitEpsv:
    case AwaitPasv:
    case AwaitDataConnect:
    case AwaitAbort:
    case AwaitCwdCheck:
    case AwaitEchoCheck: return continueListing(code);

    case RetryPause: return 1;  // the timer sends the next data command
    case AwaitWork: return 1;   // the crawl wakes the session

    case AwaitDirStyle:
    case StartListing: return login.beginListing();

    case Finished: return finish();

    case Idle: return 1;
  }
  return 1;
}


void FtpClient::noteLoss(int code) {
  const bool loggingIn = traitsOf(state()).loggingIn;
  // Only a 530 needs its words read: every reply passes here.
  const bool tooMany = code == 530 && holdsUpperCased(reply.lastLine.c_str(), "TOO MANY");
  if (code == 421 || tooMany) failure_.lost = true;
  // A server at its limit says so before the login is through.
  if (loggingIn && failure_.lost) refusedMore_ = true;
}

