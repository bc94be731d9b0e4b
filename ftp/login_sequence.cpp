#include "ftp/login_sequence.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ftp/client.h"
#include "ftp/command_sender.h"
#include "output/trace_log.h"
#include "platform/message_box.h"
#include "tree/mlsd_facts.h"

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

// The path of a 257 reply: between the first quote and the next lone one,
// a doubled quote standing for one. Empty without quotes.
std::string quotedPath(std::string_view reply) {
  std::string path;
  std::size_t at = reply.find('"');
  if (at == std::string_view::npos) return path;
  for (++at; at < reply.size(); ++at) {
    if (reply[at] == '"') {
      if (at + 1 >= reply.size() || reply[at + 1] != '"') break;
      ++at;
    }
    path.push_back(reply[at]);
  }
  return path;
}

}  // namespace

bool holdsUpperCased(const char* text, const char* what) { return holds(upper(text).c_str(), what); }

LoginSequence::LoginSequence(FtpClient& session) : s_(session) {}

void LoginSequence::setState(ClientState next) {
  traceStateChange(static_cast<unsigned short>(s_.controlSocket), state_, next);
  state_ = next;
  s_.operationUnderWay(Operation::Login);
}

int LoginSequence::replied(int code) {
  auto sendAs = [this](ClientState next, const std::string& command) {
    setState(next);
    return s_.sender.sendCommand(command.c_str());
  };
  char text[FormatSize];

  switch (state_) {
    case AwaitGreeting:
      if (code == 220) {
        if (s_.tlsMode == TlsMode::Explicit) {
          return sendAs(AwaitAuth, "AUTH TLS");
        }
        return sendFirstLoginStep();
      }
      if (code == 120) return s_.refuse("Service not ready now - retry later");
      if (code == 421) return s_.refuse("Server is being shutting down");
      formatText(text, "Unrecognized response: %d", code);
      return s_.refuse(text);

    case AwaitAuth:
      if (code == 234) return s_.startControlTls();
      return s_.refuse("The server refuses TLS (AUTH TLS)");

    case AwaitPbsz:
    case AwaitProt:
      if (code >= 200 && code < 300) {
        if (state_ == AwaitProt) return sendUser();
        return sendAs(AwaitProt, "PROT P");
      }
      return s_.refuse(state_ == AwaitPbsz ? "The server refuses PBSZ 0" : "The server refuses PROT P");

    case TlsHandshake: return 1;

    case AwaitUser:
    case AwaitPass:
    case AwaitAcct:
      if (code != 230 && code != 331 && code != 332 && replyAsksForTls()) hintAtTls();
      switch (code) {
        case 230: return sendFeatures();
        case 331:
          if (state_ != AwaitUser) return s_.refuse("Unrecognized response");
          return sendAs(AwaitPass, std::string("PASS ") + password);
        case 332:
          if (state_ == AwaitAcct) return s_.refuse("Unrecognized response");
          return sendAs(AwaitAcct, std::string("ACCT ") + user);
        case 421: return s_.refuse("Service not available");
        case 500:
        case 501:
          formatText(text, "Contact %s - Err: %d", SupportAddress, code);
          return s_.refuse(text);
        case 503:
          formatText(text, "Bad sequence of command - Please contact %s", SupportAddress);
          return s_.refuse(text);
        case 530: return s_.refuse("Not logged in");
        default: return s_.refuse("Unrecognized response");
      }

    case AwaitSyst:
    case AwaitHelp:
      switch (code) {
        case 211:
        case 214:
        case 215:
          if (state_ == AwaitSyst) {
            classifySyst(s_.reply.replyText);
            if (s_.serverKind == KindUnknown) {
              return sendAs(AwaitHelp, "HELP");
            }
          } else {
            classifyHelp(s_.reply.replyText);
          }
          if (s_.askWorkingDirectory) return sendAs(AwaitPwd, "PWD");
          setState(StartListing);
          return beginListing();
        case 421: return s_.refuse("Service not available");
        case 500:
        case 501:
        case 502:
          formatText(text, "Contact %s - Err: %d", SupportAddress, code);
          return s_.refuse(text);
        default: return s_.refuse("Unrecognized response");
      }

    case AwaitFeat:
    case AwaitOptsUtf8:
    case AwaitOptsMlst:
    case AwaitMlstRoot:
      if (code == 421) return s_.fail("Service not available");
      return featuresAnswered(code);

    case AwaitPwd:
      // Asked only to be told: a refusal changes nothing for the listing.
      if (code == 257) s_.workingDirectory = quotedPath(s_.reply.lastLine);
      setState(StartListing);
      return beginListing();

    default: return 1;  // the session's other states are no login's
  }
}

int LoginSequence::sendFeatures() {
  setState(AwaitFeat);
  return s_.sender.sendCommand("FEAT");
}

// Every reply to these commands lets the run go on: a server without FEAT
// (500, 502) or without the option is listed as it would be without them.
int LoginSequence::featuresAnswered(int code) {
  auto sendAs = [this](ClientState next, const char* command) {
    setState(next);
    return s_.sender.sendCommand(command);
  };
  if (state_ == AwaitFeat) {
    features = parseFeatures(s_.reply.replyText);
    if (!features.received) tracef(TraceProtocol, "FEAT refused (%d): no features known", code);
    if (features.authTls) hintAtTls();
    s_.listing.useMlsd = s_.listing.policy().choosesMlsd(features.mlst);
    tracef(TraceProtocol, "Listing with %s", s_.listing.useMlsd ? "MLSD" : "LIST");
    if (features.utf8) return sendAs(AwaitOptsUtf8, "OPTS UTF8 ON");
  }
  if (state_ == AwaitFeat || state_ == AwaitOptsUtf8) {
    if (s_.listing.useMlsd && features.factsChoosable()) return sendAs(AwaitOptsMlst, "OPTS MLST type;size;modify;perm;unique;");
  }
  // No listing shows the root's own line: without its unique value a link
  // back to the root (`up -> ../..`) would list the rest of the tree again.
  // The walk's own start is asked for, so under a Path its value is Path's.
  if (state_ != AwaitMlstRoot && s_.listing.useMlsd && features.mlst) {
    const std::string command = "MLST " + (s_.crawl_ != nullptr ? s_.crawl_->startPath() : std::string("/"));
    // A start no command can carry is not asked for: its listing gives it
    // up and says why.
    if (sendable(command) && command.size() < MaxCommandLength) return sendAs(AwaitMlstRoot, command.c_str());
  }
  if (state_ == AwaitMlstRoot && code == 250) takeRootUnique();
  return sendAs(AwaitSyst, "SYST");
}

// "250-Listing /", then the facts line opened by a blank, then "250 End".
// The reader holds the reply in upper case; unique values are compared
// lower-cased everywhere.
void LoginSequence::takeRootUnique() {
  const std::string_view text(s_.reply.replyText, s_.reply.replyTextLength);
  const std::size_t open = text.find("\n ");
  if (open == std::string_view::npos || s_.crawl_ == nullptr) return;
  std::string_view line = text.substr(open + 2);
  line = line.substr(0, line.find('\n'));
  // Only the facts count: the name there is a path ("/"), which a listing
  // line may not hold, so a plain one stands in for it.
  const std::string facts = std::string(line.substr(0, line.find(' '))) + " root";
  ListingEntry root;
  if (parseMlsdLine(facts, root) == LineReading::Entry && root.unique[0] != '\0') {
    s_.crawl_->rootUnique(std::string_view(root.unique));
    tracef(TraceProtocol, "The root's unique value: %s", root.unique);
  }
}

int LoginSequence::sendFirstLoginStep() {
  if (s_.tlsMode == TlsMode::Off) return sendUser();
  // Data connections in TLS too: no buffer size, protection private.
  setState(AwaitPbsz);
  return s_.sender.sendCommand("PBSZ 0");
}

int LoginSequence::sendUser() {
  setState(AwaitUser);
  return s_.sender.sendCommand((std::string("USER ") + user).c_str());
}

bool LoginSequence::replyAsksForTls() const {
  const char* t = s_.reply.replyText;  // upper case already
  return holds(t, "TLS") || holds(t, "SSL") || holds(t, "ENCRYPT");
}

void LoginSequence::hintAtTls() {
  if (s_.tlsMode != TlsMode::Off || tlsHinted) return;
  tlsHinted = true;
  if (s_.crawl_ != nullptr) {
    if (s_.crawl_->learnt().tlsHinted) return;
    s_.crawl_->learnt().tlsHinted = true;
  }
  plat::noteLine("the server asks for TLS; " + s_.askForTls + " would protect the password");
}

void LoginSequence::classifySyst(const char* text) {
  const std::string t = upper(text);
  const char* s = t.c_str();
  if (holds(s, "BSD-199103")) s_.serverKind = KindUnixBsd;
  else if (holds(s, "OSF/1")) s_.serverKind = KindUnixOsf1;
  else if (holds(s, "UNIX")) s_.serverKind = KindUnix;
  else if (holds(s, "CLIX")) s_.serverKind = KindClix;
  else if (holds(s, "ULTRIX")) s_.serverKind = KindUnix;
  else if (holds(s, "WINDOWS_NT")) s_.serverKind = KindWindowsNT;
  else if (holds(s, "MVS")) s_.serverKind = KindIbmMvs;
  else if (holds(s, "QVT")) s_.serverKind = KindQvt;
  else if (holds(s, "NCSA")) s_.serverKind = KindNcsa;
  else if (holds(s, "CHAMALEON")) s_.serverKind = KindChamaleon;
  else if (holds(s, "VMS")) s_.serverKind = holds(s, "MULTINET") ? KindMultinet : KindVmsUcx;
  else s_.serverKind = KindUnknown;
}

void LoginSequence::classifyHelp(const char* text) {
  const std::string t = upper(text);
  const char* s = t.c_str();
  if (holds(s, "NCSA")) s_.serverKind = KindUnix;
  else if (holds(s, "CUTCP")) s_.serverKind = KindUnix;
  else if (holds(s, "214-PC TCP SERVER")) s_.serverKind = KindQvt;
  else if (holds(s, "QVT")) s_.serverKind = KindQvt;
  else s_.serverKind = KindUnknown;
}

int LoginSequence::beginListing() {
  if (s_.serverKind == KindWindowsNT) {
    if (state_ == AwaitDirStyle && holds(s_.reply.replyText, "MSDOS-LIKE DIRECTORY OUTPUT IS ON")) {
      return s_.sender.sendCommand("SITE DIRSTYLE");
    }
    if (state_ == StartListing) {
      setState(AwaitDirStyle);
      return s_.sender.sendCommand("SITE DIRSTYLE");
    }
  }
  setState(StartListing);
  if (s_.crawl_ != nullptr) {
    s_.crawl_->serverIdentified(ServerIdentity{s_.resolver.hostName, s_.resolver.addressText, user, s_.serverKind});
    if (s_.crawl_->outputFailed()) return 0;  // told already; nothing more is sent
  }
  return s_.listing.begin();
}
