// What the session does when a data connection fails: one pure decision from
// what happened and how the run makes its data connections, so the fallback
// from active to passive, the retries, their pauses and giving a directory
// up are chosen in one place (and a table of cases tests every row).
#pragma once

// What went wrong with the data connection of one listing attempt.
enum class DataFailure {
  PortRefused,     // PORT (or EPRT) answered with a refusal
  Refused425,      // 425 to LIST or PORT: the server made no data connection
  // 425 to a LIST sent without a PORT of its own, the session's one PORT
  // reused (Windows NT servers take that; some want one for each transfer)
  Refused425NoOwnPort,
  ConnectRefused,  // passive: the connect to the server's data port failed
  NoConnectBack,   // active: no connection came within the wait after LIST
  ConnectTimeout,  // passive: the connect had not succeeded within the wait
  TlsRefused,      // the data connection's TLS handshake failed
  Reset,           // the data connection failed or was reset while in use
  Stall,           // the listing made no progress for Timeout seconds
  // A 4xx reply to LIST or MLSD other than 425 and 421 (450 busy, 451,
  // 426): the directory may well list a moment later.
  TransientReply,
  // The server refused its side of the data connection's TLS (522): the
  // control connection is sound, the attempt failed.
  ServerTlsRefused,
  // Plain active mode: a second connection from the server's address came
  // in one attempt, so another local process may have fed it.
  SecondConnection,
};

// What the session does about it.
enum class DataAction {
  RetryNow,        // the directory's next attempt at once
  PortEachListing, // the directory again at once, not counted, with a PORT of
                   // its own, as every later listing of the session
  RetryAfterPause, // the next attempt after `pauseSeconds`
  GoPassive,       // passive mode for the rest of the run, the directory again
  GiveUp,          // the directory is given up; the crawl goes on
  ReplaceSession,  // the session counts as lost: a new one lists the directory again
  StopRun,         // the run cannot go on (PORT refused in Mode=active)
};

// What the decision depends on, as the run stands.
struct DataModeView {
  // Mode=auto and no data connection has come in active mode yet: a failure
  // to connect back shows that active mode cannot work here.
  bool probingActive = false;
  // Retry: attempts at one directory; 0 or less never gives up.
  int retryLimit = 3;
};

struct DataDecision {
  DataAction action = DataAction::RetryNow;
  int pauseSeconds = 0;  // for RetryAfterPause
};

// `attempt` counts the failed attempts at the directory, this one included
// (1 for the first).
DataDecision decideDataFailure(DataFailure what, const DataModeView& mode, int attempt);

// The pause before the attempt that follows failed attempt `attempt`: none
// for the first ones, then 1, 2, 4 ... seconds up to a ceiling.
int dataRetryPause(int attempt);

// "PORT refused", "425 to LIST", ...: how the trace and the notes name it.
const char* dataFailureName(DataFailure what);
