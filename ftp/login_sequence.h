// One session's login and the server's detection, from the greeting to the
// start of the listing: AUTH TLS and the handshake's start, PBSZ and PROT,
// USER, PASS and ACCT, FEAT and its OPTS, SYST, HELP and SITE DIRSTYLE. The
// session hands it each reply in one of its states; it sends the next
// command through the session's sender and hands over to the listing loop.
#pragma once
#include <cstddef>

#include "ftp/client_state.h"
#include "ftp/server_features.h"

class FtpClient;

// Whether `text`, upper-cased, holds `what` (upper case): how a reply's words
// are read whatever case the server wrote them in.
bool holdsUpperCased(const char* text, const char* what);

constexpr const char* SupportAddress = "support@torvane.invalid";
constexpr std::size_t LoginTextSize = 256;

class LoginSequence {
 public:
  explicit LoginSequence(FtpClient& session);
  LoginSequence(const LoginSequence&) = delete;
  LoginSequence& operator=(const LoginSequence&) = delete;

  // Its state: the login's and detection's states, Idle before it starts.
  ClientState state() const { return state_; }
  // Every change of its state passes here; the session is told the login is
  // its operation under way.
  void setState(ClientState next);

  // The reply to the command of a login state.
  int replied(int code);
  // After the greeting (and AUTH TLS, and the handshake): PBSZ and PROT
  // with TLS, else USER.
  int sendFirstLoginStep();
  // Detection is done (SYST, HELP, SITE DIRSTYLE): the report can say whom
  // it lists, and the listing starts.
  int beginListing();

  char user[LoginTextSize] = {};
  char password[LoginTextSize] = {};
  // What the server's FEAT reply listed.
  ServerFeatures features;
  bool tlsHinted = false;  // the note that TLS would protect the password was given

 private:
  void classifySyst(const char* text);
  void classifyHelp(const char* text);
  // After the login: FEAT, then OPTS UTF8 ON, OPTS MLST and MLST / where
  // the features call for them, then SYST.
  int sendFeatures();
  int featuresAnswered(int code);
  // The root's unique value from the reply to MLST /, for the crawl.
  void takeRootUnique();
  int sendUser();
  // A login refusal that speaks of TLS, SSL or encryption.
  bool replyAsksForTls() const;
  // A server that asks for or offers TLS while TLS is off: the user is told once.
  void hintAtTls();

  FtpClient& s_;
  ClientState state_ = Idle;  // changed by setState alone
};
