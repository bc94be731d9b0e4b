// The states of one control connection, from connecting through login and
// detection to the listing loop. The trace shows them by number, so the
// numbers are fixed; clientStateName names them for tests and debugging.
#pragma once
#include <cstdint>

enum ClientState : std::int32_t {
  Idle = 0,           // no control connection yet
  AwaitGreeting = 1,  // connected, waiting for the greeting
  AwaitUser = 2,      // USER sent
  AwaitPass = 3,      // PASS sent
  AwaitAcct = 5,      // ACCT sent
  AwaitSyst = 6,      // SYST sent
  AwaitHelp = 7,      // HELP sent
  AwaitPort = 8,      // PORT sent, or skipped on Windows NT
  AwaitDirStyle = 9,  // SITE DIRSTYLE sent
  StartListing = 10,  // detection done; report opened, listing starting
  AwaitList = 11,     // LIST sent
  Finished = 12,      // no directory left; the end marker is due
  AwaitCwd = 13,      // CWD sent for a path LIST cannot take as an argument
  AwaitFeat = 14,     // FEAT sent, right after the login
  AwaitOptsUtf8 = 15, // OPTS UTF8 ON sent: FEAT listed UTF8
  AwaitOptsMlst = 16, // OPTS MLST sent: MLSD will list, and its facts can be chosen
  AwaitCwdCheck = 17, // CWD sent after a listing with no entry: readable or not
  RetryPause = 18,    // waiting before the next attempt at a data connection
  AwaitEpsv = 19,     // EPSV sent (passive mode)
  AwaitPasv = 20,     // PASV sent, EPSV having been refused
  AwaitDataConnect = 21,  // connecting to the server's data port
  AwaitAbort = 22,    // ABOR sent for a LIST whose connect-back never came
  AwaitAuth = 23,     // AUTH TLS sent
  TlsHandshake = 24,  // the control connection's TLS handshake under way
  AwaitPbsz = 25,     // PBSZ 0 sent
  AwaitProt = 26,     // PROT P sent
  AwaitWork = 27,     // nothing to list now; other sessions' listings may bring some
  AwaitPwd = 28,      // PWD sent after detection: a check tells where the login starts
  AwaitMlstRoot = 29, // MLST / sent: the root's own unique value
  AwaitEchoCheck = 30, // CWD sent into a listing's only entry, a copy of the listed directory: real or an echo
};

// "AwaitGreeting", ...; "?" for a number that is no state.
const char* clientStateName(ClientState state);

// What a state means to the session's bookkeeping, read from one table
// rather than from ranges of numbers.
struct StateTraits {
  // Logging in: a refusal here (421, 530 "too many") is a server at its limit.
  bool loggingIn = false;
  // The timeout counts only listing data and listings done as progress.
  // FEAT and its OPTS count here too, as they always have.
  bool listingProgressOnly = false;
  // A listing's transfer is under way: a timeout here is a stalled listing.
  bool transferUnderWay = false;
};
StateTraits traitsOf(ClientState state);

// Which of the session's operations a state is: the session's own (no
// operation under way), the login and detection, or the listing.
enum class Operation { Session, Login, Listing };
Operation ownerOf(ClientState state);

// Under TraceStates: "[handle] State: <from> (n) -> <to> (n)". Every
// operation's setter calls it.
void traceStateChange(unsigned short handle, ClientState from, ClientState to);
