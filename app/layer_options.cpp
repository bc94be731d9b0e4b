/*
 * Copies the program's settings into the plain structs that the trace log and the FTP sessions
 * take, settling defaults and precedence on the way so that those layers need not know the rules.
 */
#include "app/layer_options.h"

TraceSettings traceSettingsFrom(const Settings& settings) {
  return TraceSettings{settings.trace, settings.tracePath, settings.traceLimit};
}

SessionOptions sessionOptionsFrom(const Settings& settings) {
  SessionOptions options;
  options.host = settings.host;
  options.user = settings.user;
  options.password = settings.password;
  // A port of 0 or below means none was set and becomes DefaultPort.
  options.port = settings.port > 0 ? settings.port : DefaultPort;
  options.retry = settings.retry;
  options.timeout = settings.timeout;
  options.listingLimit = settings.listingLimit;
  options.listing = settings.listing;
  options.listOptions = settings.listOptions;
  // Listing options the user set are kept as they are; only unset ones may follow the server's
  // kind.
  options.listOptionsByKind = !settings.listOptionsSet;
  options.mode = settings.mode;
  options.tls = settings.tls;
  options.askForTls = settingAsGiven(settings, "TLS", "explicit");
  options.askForPassive = settingAsGiven(settings, "Mode", "passive");
  options.askForPin = settingAsGiven(settings, "TLSFingerprint", "");
  // A pin says exactly which certificate; an authority file says who may
  // sign it; without either the system's authorities do.
  if (!settings.tlsVerify) {
    options.tlsSettings.verify = plat::TlsVerify::Off;
  } else if (settings.tlsFingerprint[0] != '\0') {
    options.tlsSettings.verify = plat::TlsVerify::Fingerprint;
    options.tlsSettings.fingerprint = settings.tlsFingerprint;
  } else if (settings.tlsCaFile[0] != '\0') {
    options.tlsSettings.verify = plat::TlsVerify::CaFile;
    options.tlsSettings.caFile = settings.tlsCaFile;
  }
  return options;
}
