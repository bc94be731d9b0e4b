// The host may be a name or a dotted address. A name is looked up; an
// address is looked up backwards only for the name shown in the titles and
// the report header, and is connected to as configured either way.
#include "ftp/host_resolver.h"

#include <cstring>

#include "output/error_report.h"
#include "output/trace_log.h"
#include "platform/bounded_copy.h"
#include "platform/message_box.h"

namespace {

// Text longer than size - 1 is cut to leave room for the NUL; `size` must be at least 1, or the
// subtraction wraps.
void copyCut(char* out, std::size_t size, std::string_view text) {
  plat::copyBounded(out, size, text.substr(0, size - 1));
}

void copyCut(char* out, std::size_t size, const char* text) {
  copyCut(out, size, plat::boundedView(text, size - 1));
}

}  // namespace

int HostResolver::start(plat::LookupHandler* toLookups, const plat::CallTarget* toOwner, SessionEvents* toEvents,
                        StatusSink* toStatus, std::string_view host, int port, Failure* toFailure) {
  lookups = toLookups;
  owner = toOwner;
  events = toEvents;
  status = toStatus;
  failure = toFailure;
  std::memset(hostName, 0, sizeof hostName);
  copyCut(hostName, sizeof hostName, host);
  std::memset(addressText, 0, sizeof addressText);
  copyCut(addressText, sizeof addressText, hostName);

  controlPort = static_cast<std::uint16_t>(port);
  endpoint = plat::NetAddress{};
  addressCount = addressAt = 0;
  // "[::1]" is the address ::1; the brackets are no part of a name.
  std::string_view literal = host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  const bool ipv6 = literal.find(':') != std::string_view::npos &&
                    plat::NetAddress::fromText(literal, controlPort, endpoint) && endpoint.isIpv6();
  if (ipv6) {
    copyCut(addressText, sizeof addressText, endpoint.text());
    copyCut(hostName, sizeof hostName, endpoint.text());
  }
  if (!ipv6 && !plat::NetAddress::fromIpv4Text(addressText, controlPort, endpoint)) {
    lookupHandle = lookups != nullptr && owner != nullptr ? plat::lookUpName(*lookups, *owner, hostName, &hostEntry) : 0;
    if (lookupHandle == 0) {
      return reportError("No Async Handle", failure);
    }
    return 1;
  }
  addresses[0] = endpoint;
  addressCount = 1;
  if (lookups == nullptr || owner == nullptr) return 1;
  if (plat::lookUpAddress(*lookups, *owner, endpoint, &hostEntry) == 0) {
    // No name for the address: it is connected to as it stands.
    plat::LookupHandler* to = lookups;
    plat::defer(*owner, [to] { to->lookupDone(0, 0); });
  }
  return 1;
}

bool HostResolver::nextAddress() {
  // With three addresses, addressAt goes 0, 1, 2 and the next call returns false, leaving
  // `endpoint` as it was.
  if (addressAt + 1 >= addressCount) return false;
  endpoint = addresses[++addressAt];
  copyCut(addressText, sizeof addressText, endpoint.text());
  return true;
}

int HostResolver::lookupDone(plat::TaskHandle handle, unsigned error) {
  if (handle == lookupHandle && lookupHandle != 0 && error != 0) {
    char text[FormatSize];
    formatText(text, "Cant see internet address for %s. Err: %u (%s)", hostName, error, plat::lookupErrorText(error));
    return reportError(text, failure);
  }
  if (handle != 0 && error == 0) {
    copyCut(hostName, sizeof hostName, hostEntry.officialName);
    // A name's addresses replace the literal's; an address keeps its own.
    if (handle == lookupHandle) {
      addressCount = hostEntry.addressCount;
      for (unsigned i = 0; i < addressCount; ++i) addresses[i] = hostEntry.addresses[i].withPort(controlPort);
    }
    addressAt = 0;
    if (addressCount > 0) endpoint = addresses[0];
    copyCut(addressText, sizeof addressText, endpoint.text());
  }
  tracef(TraceBasic, "Try to connect with: %s (%s)", hostName, addressText);
  char title[FormatSize];
  formatText(title, "Connecting %s(%s)", hostName, addressText);
  if (status != nullptr) status->showTitle(title);
  if (events != nullptr && owner != nullptr) {
    SessionEvents* to = events;
    plat::defer(*owner, [to] { to->onHostResolved(); });
  }
  return 1;
}
