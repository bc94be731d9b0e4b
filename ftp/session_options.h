// The values a session works with, taken from the settings by app/ so that
// nothing below app/ reads them.
#pragma once
#include <string>
#include <string_view>

// How directories are listed: MLSD where FEAT offers MLST (auto), always
// LIST, or always MLSD (a refusal ends the run).
enum class ListingMode { Auto, List, Mlsd };
#include "platform/tls.h"

// How the data connections are made: the server connects back (active),
// the client connects to the server (passive), or active until the first
// directory shows that it cannot work (auto).
enum class DataMode { Active, Passive, Auto };

// Whether and how the connections are protected.
enum class TlsMode { Off, Explicit, Implicit };

// The most lines one directory's listing may give, every line counted.
// Entries and lines not understood are held (about 1 KB with the line)
// until the listing ends, so a listing that never ends would fill the
// memory, or, of lines that are no entries, never end the run: past this
// the directory is given up instead.
constexpr int DefaultListingLimit = 100000;

struct SessionOptions {
  std::string_view host;      // a name or a dotted address
  std::string_view user;
  std::string_view password;
  int port = 21;              // the control connection's port
  int retry = 3;              // attempts at a directory's data connection
  int timeout = 300;          // seconds without progress; 0 waits for ever
  ListingMode listing = ListingMode::Auto;
  // Given to LIST before the path; with `listOptionsByKind`, "-a" for
  // Unix-like servers and nothing for the others instead.
  std::string_view listOptions;
  bool listOptionsByKind = true;
  DataMode mode = DataMode::Auto;
  TlsMode tls = TlsMode::Off;
  plat::TlsSettings tlsSettings;  // how the certificate is checked, with TLS on
  // Made by app/ from tlsSettings, for the run; must outlive the session.
  const plat::TlsContext* tlsContext = nullptr;
  // How the user asks for explicit TLS and for passive mode, in the form the
  // settings were given ("--tls explicit" or "TLS=explicit"), for the notes
  // and messages that suggest them.
  std::string askForTls = "TLS=explicit";
  std::string askForPassive = "Mode=passive";
  std::string askForPin = "TLSFingerprint=";  // the fingerprint follows
  int listingLimit = DefaultListingLimit;  // lines one directory's listing may give
};
