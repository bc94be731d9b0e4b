// The run's settings, read once from the INI file's section "General" before
// anything else starts, and read-only afterwards.
#pragma once
#include <cstddef>

#include "ftp/session_options.h"

// Buffer sizes count the terminating NUL; a longer value is a configuration
// error, since a cut one would name another place or account.
constexpr std::size_t HostSize = 256;      // Host: at most 255 bytes
constexpr std::size_t UserSize = 256;      // User
constexpr std::size_t PasswordSize = 256;  // Password
constexpr std::size_t DirSize = 247;       // Dir: at most 246 bytes
constexpr std::size_t DebugSize = 13;      // Debug: an 8.3 file name
constexpr std::size_t TracePathSize = 264;
constexpr std::size_t IniPathSize = 264;   // at most 263 characters

constexpr const char* DefaultHost = "localhost";
constexpr const char* DefaultUser = "anonymous";
constexpr const char* DefaultPassword = "torvane@localhost";
constexpr const char* DefaultDebug = "TORVANE.DBG";
constexpr int DefaultRetry = 3;
constexpr std::size_t ListOptionsSize = 64;  // at most 63 characters
constexpr int DefaultTraceLen = 80;
constexpr int DefaultPort = 21;
constexpr int DefaultTimeout = 300;
constexpr int DefaultConnections = 1;
constexpr int MaxConnections = 16;
constexpr int DefaultReconnect = 5;

struct Settings {
  char host[HostSize];
  char user[UserSize];
  char password[PasswordSize];
  char dir[DirSize];
  char debug[DebugSize];
  int retry;
  int trace;
  int traceLen;
  int port;     // control connection port
  int timeout;  // seconds without progress before the run gives up; 0 waits for ever
  ListingMode listing;  // Listing: auto (MLSD where offered), list or mlsd
  int connections;      // control connections that list at once, 1 to MaxConnections
  int reconnect;        // new sessions in a row for one that keeps being lost; 0 never
  bool resume;          // keep a state file, and go on from one an earlier run left
  // What LIST is given before the path; unset: "-a" for Unix-like servers,
  // nothing for the others (ListOptions= with no value sends nothing).
  char listOptions[ListOptionsSize];
  bool listOptionsSet;
  long traceLimit;  // traceLen * 1000 bytes
  char tracePath[TracePathSize];
};

extern Settings Config;

// Fills Config from the INI file. Shows "Can't find Dir parameter in %s"
// under "Configuration error" and returns false when Dir is empty; the same
// for a text longer than its limit, a Port outside 1-65535 or a Timeout
// below 0 (either not a whole number), a Listing other than auto, list
// or mlsd, and a Host holding a port or a URL.
bool readSettings(const char* iniPath);
