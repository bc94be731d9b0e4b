// What --check found, told on standard output: the server, its TLS
// certificate, its kind and features, the listing and the data connection
// that worked, and whether a crawl would start. Plain values in, text out.
#pragma once
#include <string>

struct CheckFindings {
  std::string host;
  int port = 0;
  std::string user;
  std::string tls;          // "off", "explicit", "implicit"
  std::string tlsProtocol;  // "TLSv1.3"; empty when no handshake was made
  std::string fingerprint;  // the certificate's SHA-256; empty without one
  std::string serverKind;   // empty before detection
  std::string workingDirectory;  // PWD's answer; empty when not told
  bool featuresReceived = false;
  std::string features;     // "MLST type*;size*;, UTF8, EPSV"
  std::string listing;      // "MLSD" or "LIST -a"; empty before the first listing
  std::string dataMode;     // "active" or "passive": the mode the listing took
  std::string path;         // Path
  bool listed = false;      // Path's listing ended well
  unsigned long long entries = 0;
  int exitStatus = 0;       // what a crawl would end with
};

// The lines, each "Label: value"; the last says what a crawl would do.
std::string checkReport(const CheckFindings& found);
