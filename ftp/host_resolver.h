// Takes the configured host (a name, an IPv4 or an IPv6 address, the latter
// also in brackets) to the addresses of the control connection without
// blocking, and names it for the titles and the report header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "data/session_events.h"
#include "output/failure.h"
#include "output/status_sink.h"
#include "platform/deferred_calls.h"
#include "platform/lookup.h"
#include "platform/net_address.h"
#include "platform/types.h"

constexpr std::size_t HostNameSize = 256;
constexpr std::size_t AddressTextSize = 46;  // an IPv6 address in text, and its NUL

class HostResolver {
 public:
  // The lookup's answer goes to `lookups` (the session, which hands it to
  // lookupDone); then `events` is told that the address is known. Both
  // while `owner`, the session's lifetime, lasts.
  int start(plat::LookupHandler* lookups, const plat::CallTarget* owner, SessionEvents* events,
            StatusSink* status, std::string_view host, int port, Failure* failure = nullptr);
  // `error` 0, or the lookup's error number.
  int lookupDone(plat::TaskHandle handle, unsigned error);
  // After a connect that failed: moves `endpoint` to the next address the
  // name has; false when none is left.
  bool nextAddress();

  char hostName[HostNameSize] = {};
  char addressText[AddressTextSize] = {};
  plat::NetAddress endpoint;
  plat::HostEntry hostEntry;
  plat::TaskHandle lookupHandle = 0;
  plat::LookupHandler* lookups = nullptr;
  const plat::CallTarget* owner = nullptr;
  SessionEvents* events = nullptr;
  StatusSink* status = nullptr;
  std::uint16_t controlPort = 0;
  // Every address to try, in order; `endpoint` is the one tried now.
  plat::NetAddress addresses[plat::MaxHostAddresses];
  unsigned addressCount = 0;
  unsigned addressAt = 0;
  Failure* failure = nullptr;
};
