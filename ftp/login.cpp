// The protocol state machine from the greeting through login and server
// detection to the start of the listing; replies during the listing are
// handed to the listing loop.
#include <cstdio>
#include <cstring>

#include "ftp/client.h"
#include "ftp/command_line.h"
#include "output/trace_log.h"
#include "platform/message_box.h"
#include "tree/mlsd_facts.h"

namespace {

// The search is case-sensitive, and the words looked for are in capitals, so the text passed in
// must be in upper case already.
bool holds(const char* text, const char* what) { return std::strstr(text, what) != nullptr; }

// The reply text is held in upper case already; detection must not depend
// on that, so it converts its own copy.
std::string upper(const char* text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

int FtpClient::handleReply(int code) {
  failure_.reply = code;
  if (!failure_.recorded()) noteLoss(code);
  tracef(TraceProtocol, "[%.4hx] - State: %d response: %d", static_cast<unsigned short>(controlSocket),
         static_cast<int>(state), code);

  auto sendAs = [this](ClientState next) {
    setState(next);
    return sender.sendCommand(commandLine);
  };
  char text[FormatSize];

  switch (state) {
    case AwaitGreeting:
      if (code == 220) {
        if (tlsMode == TlsMode::Explicit) {
          std::snprintf(commandLine, sizeof commandLine, "AUTH TLS");
          return sendAs(AwaitAuth);
        }
        return sendFirstLoginStep();
      }
      if (code == 120) return refuse("Service not ready now - retry later");
      if (code == 421) return refuse("Server is being shutting down");
      formatText(text, "Unrecognized response: %d", code);
      return refuse(text);

    case AwaitAuth:
      if (code == 234) return startControlTls();
      return refuse("The server refuses TLS (AUTH TLS)");

    case AwaitPbsz:
    case AwaitProt:
      if (code >= 200 && code < 300) {
        if (state == AwaitProt) return sendUser();
        std::snprintf(commandLine, sizeof commandLine, "PROT P");
        return sendAs(AwaitProt);
      }
      return refuse(state == AwaitPbsz ? "The server refuses PBSZ 0" : "The server refuses PROT P");

    case TlsHandshake: return 1;

    case AwaitUser:
    case AwaitPass:
    case AwaitAcct:
      if (code != 230 && code != 331 && code != 332 && replyAsksForTls()) hintAtTls();
      switch (code) {
        case 230: return sendFeatures();
        case 331:
          if (state != AwaitUser) return refuse("Unrecognized response");
          std::snprintf(commandLine, sizeof commandLine, "PASS %s", password);
          return sendAs(AwaitPass);
        case 332:
          if (state == AwaitAcct) return refuse("Unrecognized response");
          std::snprintf(commandLine, sizeof commandLine, "ACCT %s", user);
          return sendAs(AwaitAcct);
        case 421: return refuse("Service not available");
        case 500:
        case 501:
          formatText(text, "Contact %s - Err: %d", SupportAddress, code);
          return refuse(text);
        case 503:
          formatText(text, "Bad sequence of command - Please contact %s", SupportAddress);
          return refuse(text);
        case 530: return refuse("Not logged in");
        default: return refuse("Unrecognized response");
      }

    case AwaitSyst:
    case AwaitHelp:
      switch (code) {
        case 211:
        case 214:
        case 215:
          if (state == AwaitSyst) {
            classifySyst(reply.replyText);
            if (serverKind == KindUnknown) {
              std::snprintf(commandLine, sizeof commandLine, "HELP");
              return sendAs(AwaitHelp);
            }
          } else {
            classifyHelp(reply.replyText);
          }
          setState(StartListing);
          return beginListing();
        case 421: return refuse("Service not available");
        case 500:
        case 501:
        case 502:
          formatText(text, "Contact %s - Err: %d", SupportAddress, code);
          return refuse(text);
        default: return refuse("Unrecognized response");
      }

    case AwaitFeat:
    case AwaitOptsUtf8:
    case AwaitOptsMlst:
    case AwaitMlstRoot:
      if (code == 421) return fail("Service not available");
      return featuresAnswered(code);

    case AwaitPort:
    case AwaitList:
    case AwaitCwd:
    case AwaitEpsv:
    case AwaitPasv:
    case AwaitDataConnect:
    case AwaitAbort:
    case AwaitCwdCheck: return continueListing(code);

    case RetryPause: return 1;  // the timer sends the next data command
    case AwaitWork: return 1;   // the crawl wakes the session

    case AwaitDirStyle:
    case StartListing: return beginListing();

    case Finished: return finish();

    case Idle: return 1;
  }
  return 1;
}

void FtpClient::noteLoss(int code) {
  // FEAT, SYST and the listing are left out: a 421 there marks the connection lost without setting
  // refusedMore_.
  const bool loggingIn = state == AwaitGreeting || state == AwaitUser || state == AwaitPass || state == AwaitAcct ||
                         state == AwaitAuth || state == AwaitPbsz || state == AwaitProt;
  // Only a 530 needs its words read: every reply passes here.
  const bool tooMany = code == 530 && holds(upper(reply.lastLine.c_str()).c_str(), "TOO MANY");
  // lastLine keeps the server's own case, so "530 Too many users" matches only after upper(). A
  // "530 Login incorrect" marks nothing.
  if (code == 421 || tooMany) failure_.lost = true;
  // A server at its limit says so before the login is through.
  if (loggingIn && failure_.lost) refusedMore_ = true;
}

int FtpClient::sendFeatures() {
  setState(AwaitFeat);
  std::snprintf(commandLine, sizeof commandLine, "FEAT");
  return sender.sendCommand(commandLine);
}

// Every reply to these commands lets the run go on: a server without FEAT
// (500, 502) or without the option is listed as it would be without them.
int FtpClient::featuresAnswered(int code) {
  auto sendAs = [this](ClientState next, const char* command) {
    setState(next);
    std::snprintf(commandLine, sizeof commandLine, "%s", command);
    return sender.sendCommand(commandLine);
  };
  if (state == AwaitFeat) {
    features = parseFeatures(reply.replyText);
    if (!features.received) tracef(TraceProtocol, "FEAT refused (%d): no features known", code);
    if (features.authTls) hintAtTls();
    useMlsd = listingMode == ListingMode::Mlsd || (listingMode == ListingMode::Auto && features.mlst);
    tracef(TraceProtocol, "Listing with %s", useMlsd ? "MLSD" : "LIST");
    if (features.utf8) return sendAs(AwaitOptsUtf8, "OPTS UTF8 ON");
  }
  if (state == AwaitFeat || state == AwaitOptsUtf8) {
    if (useMlsd && features.factsChoosable()) return sendAs(AwaitOptsMlst, "OPTS MLST type;size;modify;perm;unique;");
  }
  // No listing shows the root's own line: without its unique value a link
  // back to the root (`up -> ../..`) would list the whole tree again.
  if (state != AwaitMlstRoot && useMlsd && features.mlst) return sendAs(AwaitMlstRoot, "MLST /");
  if (state == AwaitMlstRoot && code == 250) takeRootUnique();
  return sendAs(AwaitSyst, "SYST");
}

// "250-Listing /", then the facts line opened by a blank, then "250 End".
// The reader holds the reply in upper case; unique values are compared
// lower-cased everywhere.
void FtpClient::takeRootUnique() {
  const std::string_view text(reply.replyText, reply.replyTextLength);
  const std::size_t open = text.find("\n ");
  if (open == std::string_view::npos || crawl_ == nullptr) return;
  std::string_view line = text.substr(open + 2);
  line = line.substr(0, line.find('\n'));
  ListingEntry root;
  if (parseMlsdLine(line, root) == LineReading::Entry && root.unique[0] != '\0') {
    crawl_->rootUnique(std::string_view(root.unique));
    tracef(TraceProtocol, "The root's unique value: %s", root.unique);
  }
}

int FtpClient::sendFirstLoginStep() {
  // With TLS off the login starts at once. Otherwise USER is held back until handleReply has seen
  // a 2xx for PBSZ and then for PROT P.
  if (tlsMode == TlsMode::Off) return sendUser();
  // Data connections in TLS too: no buffer size, protection private.
  setState(AwaitPbsz);
  std::snprintf(commandLine, sizeof commandLine, "PBSZ 0");
  return sender.sendCommand(commandLine);
}

int FtpClient::sendUser() {
  setState(AwaitUser);
  std::snprintf(commandLine, sizeof commandLine, "USER %s", user);
  return sender.sendCommand(commandLine);
}

bool FtpClient::replyAsksForTls() const {
  const char* t = reply.replyText;  // upper case already
  return holds(t, "TLS") || holds(t, "SSL") || holds(t, "ENCRYPT");
}

void FtpClient::hintAtTls() {
  if (tlsMode != TlsMode::Off || tlsHinted) return;
  tlsHinted = true;
  if (crawl_ != nullptr) {
    if (crawl_->learnt().tlsHinted) return;
    crawl_->learnt().tlsHinted = true;
  }
  plat::noteLine("the server asks for TLS; " + askForTls + " would protect the password");
}

void FtpClient::classifySyst(const char* text) {
  const std::string t = upper(text);
  const char* s = t.c_str();
  // The first match wins, so narrow names stand before broad ones: "UNIX Type: L8 Version:
  // BSD-199103" holds both words and must become KindUnixBsd, not KindUnix. ULTRIX needs its own
  // test because it does not contain "UNIX".
  if (holds(s, "BSD-199103")) serverKind = KindUnixBsd;
  else if (holds(s, "OSF/1")) serverKind = KindUnixOsf1;
  else if (holds(s, "UNIX")) serverKind = KindUnix;
  else if (holds(s, "CLIX")) serverKind = KindClix;
  else if (holds(s, "ULTRIX")) serverKind = KindUnix;
  else if (holds(s, "WINDOWS_NT")) serverKind = KindWindowsNT;
  else if (holds(s, "MVS")) serverKind = KindIbmMvs;
  else if (holds(s, "QVT")) serverKind = KindQvt;
  else if (holds(s, "NCSA")) serverKind = KindNcsa;
  else if (holds(s, "CHAMALEON")) serverKind = KindChamaleon;
  else if (holds(s, "VMS")) serverKind = holds(s, "MULTINET") ? KindMultinet : KindVmsUcx;
  else serverKind = KindUnknown;
}

void FtpClient::classifyHelp(const char* text) {
  const std::string t = upper(text);
  const char* s = t.c_str();
  // NCSA gives KindUnix here, though the same word in a SYST reply gives KindNcsa. The test with
  // "214-" works because replyText keeps the reply codes along with the words.
  if (holds(s, "NCSA")) serverKind = KindUnix;
  else if (holds(s, "CUTCP")) serverKind = KindUnix;
  else if (holds(s, "214-PC TCP SERVER")) serverKind = KindQvt;
  else if (holds(s, "QVT")) serverKind = KindQvt;
  else serverKind = KindUnknown;
}

int FtpClient::beginListing() {
  // SITE DIRSTYLE is a toggle whose present setting shows only in its reply. The first one goes
  // out from StartListing; if the answer says MSDOS-like output is now on, a second switches it
  // back. The state stays AwaitDirStyle for that, so the "off" answer returns here and falls
  // through to the listing.
  if (serverKind == KindWindowsNT) {
    if (state == AwaitDirStyle && holds(reply.replyText, "MSDOS-LIKE DIRECTORY OUTPUT IS ON")) {
      std::snprintf(commandLine, sizeof commandLine, "SITE DIRSTYLE");
      return sender.sendCommand(commandLine);
    }
    if (state == StartListing) {
      setState(AwaitDirStyle);
      std::snprintf(commandLine, sizeof commandLine, "SITE DIRSTYLE");
      return sender.sendCommand(commandLine);
    }
  }
  setState(StartListing);
  if (crawl_ != nullptr) {
    // The server is reported before the first listing command, so a failed output stops the run
    // with no directory requested.
    crawl_->serverIdentified(ServerIdentity{resolver.hostName, resolver.addressText, user, serverKind});
    if (crawl_->outputFailed()) return 0;  // told already; nothing more is sent
  }
  // No listing command has been answered yet; the 200 lets the listing loop start as after a
  // success.
  return continueListing(200);
}
