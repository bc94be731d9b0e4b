// The host may be a name or a dotted address. A name is looked up; an
// address is looked up backwards only for the name shown in the titles and
// the report header, and is connected to as configured either way.
#include "ftp/host_resolver.h"

#include <cstring>

#include "ftp/client_event.h"
#include "output/error_report.h"
#include "output/trace_log.h"
#include "platform/bounded_copy.h"
#include "platform/message_box.h"
#include "platform/window.h"

namespace {

void copyCut(char* out, std::size_t size, std::string_view text) {
  plat::copyBounded(out, size, text.substr(0, size - 1));
}

void copyCut(char* out, std::size_t size, const char* text) {
  copyCut(out, size, plat::boundedView(text, size - 1));
}

}  // namespace

int HostResolver::start(plat::Hwnd toWindow, std::uint32_t msgHostLookup, std::uint32_t onMessage,
                        std::string_view host, int port, Failure* toFailure) {
  window = toWindow;
  failure = toFailure;
  msgClient = onMessage;
  std::memset(hostName, 0, sizeof hostName);
  copyCut(hostName, sizeof hostName, host);
  std::memset(addressText, 0, sizeof addressText);
  copyCut(addressText, sizeof addressText, hostName);

  controlPort = static_cast<std::uint16_t>(port);
  endpoint = plat::NetAddress{};
  if (!plat::NetAddress::fromIpv4Text(addressText, controlPort, endpoint)) {
    lookupHandle = plat::asyncGetHostByName(window, msgHostLookup, hostName, &hostEntry);
    if (lookupHandle == 0) {
      return reportError("No Async Handle", failure);
    }
    return 1;
  }
  if (plat::asyncGetHostByAddr(window, msgHostLookup, endpoint.ipv4NetOrder(), &hostEntry) == 0) {
    plat::postMessage(window, msgHostLookup, 0, 0);
  }
  return 1;
}

int HostResolver::lookupDone(plat::WParam handle, plat::LParam status) {
  const unsigned error = plat::selectError(status);
  if (handle == lookupHandle && lookupHandle != 0 && error != 0) {
    char text[FormatSize];
    formatText(text, "Cant see internet address for %s. Err: %u (%s)", hostName, error, plat::lookupErrorText(error));
    return reportError(text, failure);
  }
  if (handle != 0 && error == 0) {
    copyCut(hostName, sizeof hostName, hostEntry.officialName);
    endpoint = plat::NetAddress::ipv4(hostEntry.firstAddress, controlPort);
    copyCut(addressText, sizeof addressText, endpoint.text());
  }
  tracef(TraceBasic, "Try to connect with: %s (%s)", hostName, addressText);
  char title[FormatSize];
  formatText(title, "Connecting %s(%s)", hostName, addressText);
  plat::setWindowText(window, title);
  plat::postMessage(window, msgClient, EvConnect, 0);
  return 1;
}
