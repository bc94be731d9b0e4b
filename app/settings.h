// The run's settings, read once from the INI file's section "General" before
// anything else starts, and read-only afterwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <span>
#include <string_view>

#include "ftp/session_options.h"

// Buffer sizes count the terminating NUL; a longer value is a configuration
// error, since a cut one would name another place or account.
constexpr std::size_t HostSize = 256;      // Host and Name: at most 255 bytes
constexpr std::size_t UserSize = 256;      // User
constexpr std::size_t PasswordSize = 256;  // Password
constexpr std::size_t DirSize = 247;       // Dir: at most 246 bytes
constexpr std::size_t DebugSize = 13;      // Debug: an 8.3 file name
constexpr std::size_t TracePathSize = 264;
constexpr std::size_t IniPathSize = 264;   // at most 263 characters
constexpr std::size_t PasswordFileSize = IniPathSize;

constexpr const char* DefaultHost = "localhost";
constexpr const char* DefaultUser = "anonymous";
constexpr const char* DefaultPassword = "torvane@localhost";
constexpr const char* DefaultDebug = "TORVANE.DBG";
constexpr std::size_t ListOptionsSize = 64;  // at most 63 characters
constexpr int DefaultPort = 21;
constexpr int MaxConnections = 16;
// Every trace category's bit set (1, 2, 8, 16, 32 and the unused 4).
constexpr int MaxTraceFlags = 63;

constexpr int ImplicitTlsPort = 990;
constexpr std::size_t TlsCaFileSize = 264;      // TLSCAFile: a path
// TLSFingerprint: room for what openssl prints whole, "sha256 Fingerprint="
// and 32 hex pairs with colons; kept as the hex pairs alone.
constexpr std::size_t TlsFingerprintSize = 128;

constexpr const char* DefaultOutput = "report";
// Where the password comes from when the INI is not to hold it.
constexpr const char* PasswordVariable = "TORVANE_PASSWORD";

// What Output names, as bits. The report is always written: it carries the
// end marker that says the inventory is whole.
enum OutputFile : unsigned {
  OutputReport = 1,
  OutputJsonl = 2,
  OutputCsv = 4,
  OutputNcdu = 8,
};

struct Settings {
  char host[HostSize];
  // The report's file name and its companions' (<Name>.summary.json ...):
  // Host unless given, so that several servers on one host, other ports or
  // other users, each get their own.
  char name[HostSize];
  bool nameSet;
  char user[UserSize];
  char password[PasswordSize];
  char dir[DirSize];
  char debug[DebugSize];
  int retry;
  int trace;
  int traceLen;
  int port;     // control connection port
  int timeout;  // seconds without progress before the run gives up; 0 waits for ever
  int listingLimit;  // ListingLimit: lines one directory's listing may give
  ListingMode listing;  // Listing: auto (MLSD where offered), list or mlsd
  int connections;      // control connections that list at once, 1 to MaxConnections
  int reconnect;        // new sessions in a row for one that keeps being lost; 0 never
  bool resume;          // keep a state file, and go on from one an earlier run left
  // What LIST is given before the path; unset: "-a" for Unix-like servers,
  // nothing for the others (ListOptions= with no value sends nothing).
  char listOptions[ListOptionsSize];
  bool listOptionsSet;
  long traceLimit;  // traceLen * 1000 bytes
  DataMode mode;        // Mode: how data connections are made
  TlsMode tls;          // TLS
  char tlsCaFile[TlsCaFileSize];          // TLSCAFile: the private authority, or empty
  char tlsFingerprint[TlsFingerprintSize];  // TLSFingerprint: the pinned certificate, or empty
  bool tlsVerify;       // TLSVerify: 0 accepts any certificate
  char tracePath[TracePathSize];
  unsigned outputs;  // OutputFile bits; OutputReport always among them
  char passwordFile[PasswordFileSize];  // a file whose first line is the password
  bool passwordFileSet;                 // PasswordFile given, even empty: an empty one is refused
  // Bit i: settingRows()[i] was given on the command line. Messages that
  // suggest a value name it the way the user gives settings.
  std::uint64_t givenAsOption;
  bool iniFileRead;  // the INI file was there (only the default may be missing)
};

extern Settings Config;

// How the user would give `key` the value `value`: "--mode passive" when the
// setting came as an option, or when no INI file was read and so options
// are what the user uses; else "Mode=passive".
std::string settingAsGiven(const Settings& settings, std::string_view key, std::string_view value);

struct SettingRow;

// A value given on the command line for the setting of `row`; it wins over
// the INI file's.
struct GivenSetting {
  const SettingRow* row;
  std::string_view value;
};

// Fills Config from the INI file and the values given. Shows "Can't find Dir
// parameter in %s" under "Configuration error" and returns false when Dir is
// empty; the same for a text longer than its limit, a Port outside 1-65535
// or a Timeout below 0 (either not a whole number), a Listing other than
// auto, list or mlsd, a Mode, TLS or TLSVerify that is none of its words,
// an Output word it does not know, a Host holding a port or a URL, a CR, LF
// or NUL in User, ListOptions or the password, and a PasswordFile it cannot
// read. The password is PasswordFile's first line,
// else TORVANE_PASSWORD, else the INI's. Warns on standard error when a file holding a password can
// be read by group or others.
// Only the default INI file may be missing; a named one that is missing or
// cannot be read is a configuration error with the system's reason.
enum class IniNaming { Named, Default };
bool readSettings(const char* iniPath, std::span<const GivenSetting> given = {},
                  IniNaming naming = IniNaming::Named);
