// The protocol state machine from the greeting through login and server
// detection to the start of the listing; replies during the listing are
// handed to the listing loop.
#include <cstdio>
#include <cstring>

#include "ftp/client.h"
#include "ftp/command_line.h"
#include "output/trace_log.h"
#include "platform/message_box.h"

namespace {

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
      if (code == 120) return fail("Service not ready now - retry later");
      if (code == 421) return fail("Server is being shutting down");
      formatText(text, "Unrecognized response: %d", code);
      return fail(text);

    case AwaitAuth:
      if (code == 234) return startControlTls();
      formatText(text, "The server refuses TLS (AUTH TLS): %s", replyWords().c_str());
      return fail(text);

    case AwaitPbsz:
    case AwaitProt:
      if (code >= 200 && code < 300) {
        if (state == AwaitProt) return sendUser();
        std::snprintf(commandLine, sizeof commandLine, "PROT P");
        return sendAs(AwaitProt);
      }
      formatText(text, "The server refuses %s: %s", state == AwaitPbsz ? "PBSZ 0" : "PROT P", replyWords().c_str());
      return fail(text);

    case TlsHandshake: return 1;

    case AwaitUser:
    case AwaitPass:
    case AwaitAcct:
      if (code != 230 && code != 331 && code != 332) hintAtTls();
      switch (code) {
        case 230:
          std::snprintf(commandLine, sizeof commandLine, "SYST");
          return sendAs(AwaitSyst);
        case 331:
          if (state != AwaitUser) return fail("Unrecognized response");
          std::snprintf(commandLine, sizeof commandLine, "PASS %s", password);
          return sendAs(AwaitPass);
        case 332:
          if (state == AwaitAcct) return fail("Unrecognized response");
          std::snprintf(commandLine, sizeof commandLine, "ACCT %s", user);
          return sendAs(AwaitAcct);
        case 421: return fail("Service not available");
        case 500:
        case 501:
          formatText(text, "Contact %s - Err: %d", SupportAddress, code);
          return fail(text);
        case 503:
          formatText(text, "Bad sequence of command - Please contact %s", SupportAddress);
          return fail(text);
        case 530: return fail("Not logged in");
        default: return fail("Unrecognized response");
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
        case 421: return fail("Service not available");
        case 500:
        case 501:
        case 502:
          formatText(text, "Contact %s - Err: %d", SupportAddress, code);
          return fail(text);
        default: return fail("Unrecognized response");
      }

    case AwaitPort:
    case AwaitList:
    case AwaitCwd:
    case AwaitEpsv:
    case AwaitPasv:
    case AwaitDataConnect:
    case AwaitAbort: return continueListing(code);


    case AwaitDirStyle:
    case StartListing: return beginListing();

    case Finished: return finish();

    case Idle: return 1;
  }
  return 1;
}

int FtpClient::sendFirstLoginStep() {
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

std::string FtpClient::replyWords() const {
  std::string_view text(reply.replyText, strnlen(reply.replyText, sizeof reply.replyText));
  const std::size_t end = text.find_first_of("\r\n");
  return std::string(text.substr(0, end));
}

void FtpClient::hintAtTls() {
  if (tlsMode != TlsMode::Off || tlsHinted) return;
  const char* t = reply.replyText;  // upper case already
  if (!holds(t, "TLS") && !holds(t, "SSL") && !holds(t, "ENCRYPT")) return;
  tlsHinted = true;
  plat::noteLine("the server asks for TLS; TLS=explicit would protect the password");
}

void FtpClient::classifySyst(const char* text) {
  const std::string t = upper(text);
  const char* s = t.c_str();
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
  if (holds(s, "NCSA")) serverKind = KindUnix;
  else if (holds(s, "CUTCP")) serverKind = KindUnix;
  else if (holds(s, "214-PC TCP SERVER")) serverKind = KindQvt;
  else if (holds(s, "QVT")) serverKind = KindQvt;
  else serverKind = KindUnknown;
}

int FtpClient::beginListing() {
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
    crawl_->serverIdentified(ServerIdentity{resolver.hostName, resolver.addressText, user, serverKind});
    if (crawl_->outputFailed()) return 0;  // told already; nothing more is sent
  }
  return continueListing(200);
}
