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
  AwaitEpsv = 14,     // EPSV sent (passive mode)
  AwaitPasv = 15,     // PASV sent, EPSV having been refused
  AwaitDataConnect = 16,  // connecting to the server's data port
  AwaitAbort = 17,    // ABOR sent for a LIST whose connect-back never came
  AwaitAuth = 18,     // AUTH TLS sent
  TlsHandshake = 19,  // the control connection's TLS handshake under way
  AwaitPbsz = 20,     // PBSZ 0 sent
  AwaitProt = 21,     // PROT P sent
};

// "AwaitGreeting", ...; "?" for a number that is no state.
const char* clientStateName(ClientState state);
