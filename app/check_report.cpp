/*
 * Turns the findings into labelled lines in a fixed order, choosing each wording by which fields
 * are empty or false, so findings filled in only as far as a failed login still give a readable
 * report.
 */
#include "app/check_report.h"

namespace {

void line(std::string& out, const char* label, const std::string& value) {
  out += label;
  out += ": ";
  out += value;
  out += '\n';
}

}  // namespace

std::string checkReport(const CheckFindings& f) {
  std::string out;
  line(out, "Server", f.host + " port " + std::to_string(f.port) + ", user " + f.user);
  if (f.tls == "off") {
    line(out, "TLS", "off");
  } else if (f.tlsProtocol.empty()) {
    line(out, "TLS", f.tls + ", no handshake");
  } else {
    line(out, "TLS", f.tls + " (" + f.tlsProtocol + "), certificate SHA-256 " +
                         (f.fingerprint.empty() ? std::string("unknown") : f.fingerprint));
  }
  line(out, "Kind", f.serverKind.empty() ? "not known (no login)" : f.serverKind);
  // Without a kind there was no login to send PWD after, so the line is left out rather than
  // blaming a refusal.
  if (!f.serverKind.empty()) {
    line(out, "Working directory", f.workingDirectory.empty() ? "not told (PWD refused)" : f.workingDirectory);
  }
  line(out, "Features", !f.featuresReceived ? "none told (no FEAT reply)" : f.features.empty() ? "none" : f.features);
  // Only listed decides here: listing and dataMode may name what was tried even when no listing
  // came through.
  if (f.listed) {
    line(out, "Listing", f.listing + " " + f.path + ": " + std::to_string(f.entries) +
                             (f.entries == 1 ? " entry" : " entries"));
    line(out, "Data connection", f.dataMode + ": works");
  } else {
    line(out, "Listing", f.path + " was not listed");
  }
  line(out, "Check", f.exitStatus == 0 ? "a crawl would start"
                                       : "a crawl would end with exit status " + std::to_string(f.exitStatus));
  return out;
}
