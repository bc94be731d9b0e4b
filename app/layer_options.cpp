#include "app/layer_options.h"

TraceSettings traceSettingsFrom(const Settings& settings) {
  return TraceSettings{settings.trace, settings.tracePath, settings.traceLimit};
}

SessionOptions sessionOptionsFrom(const Settings& settings) {
  SessionOptions options;
  options.host = settings.host;
  options.user = settings.user;
  options.password = settings.password;
  options.port = settings.port > 0 ? settings.port : DefaultPort;
  options.retry = settings.retry;
  options.timeout = settings.timeout;
  options.listing = settings.listing;
  options.listOptions = settings.listOptions;
  options.listOptionsByKind = !settings.listOptionsSet;
  return options;
}
