// The host may be a name or a dotted address. A name is looked up; an
// address is looked up backwards only for the name shown in the titles and
// the report header, and is connected to as configured either way.
#include "ftp/host_resolver.h"

#include <arpa/inet.h>

#include <cstring>

#include "app/settings.h"
#include "ftp/kinds.h"
#include "output/error_report.h"
#include "output/trace_log.h"
#include "platform/bounded_copy.h"
#include "platform/message_box.h"
#include "platform/window.h"

namespace {

void copyCut(char* out, std::size_t size, const char* text) {
  plat::copyBounded(out, size, plat::boundedView(text, size - 1));
}

}  // namespace

int HostResolver::start(plat::Hwnd toWindow, std::uint32_t msgHostLookup, std::uint32_t onMessage,
                        const char* host, int port) {
  window = toWindow;
  msgClient = onMessage;
  std::memset(hostName, 0, sizeof hostName);
  copyCut(hostName, sizeof hostName, host != nullptr ? host : DefaultHost);
  std::memset(addressText, 0, sizeof addressText);
  copyCut(addressText, sizeof addressText, hostName);

  endpoint = {};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(static_cast<std::uint16_t>(port));
  endpoint.sin_addr.s_addr = inet_addr(addressText);

  if (endpoint.sin_addr.s_addr == INADDR_NONE) {
    lookupHandle = plat::asyncGetHostByName(window, msgHostLookup, hostName, &hostEntry);
    if (lookupHandle == 0) {
      return reportError("No Async Handle");
    }
    return 1;
  }
  if (plat::asyncGetHostByAddr(window, msgHostLookup, endpoint.sin_addr.s_addr, &hostEntry) == 0) {
    plat::postMessage(window, msgHostLookup, 0, 0);
  }
  return 1;
}

int HostResolver::lookupDone(plat::WParam handle, plat::LParam status) {
  const unsigned error = plat::selectError(status);
  if (handle == lookupHandle && lookupHandle != 0 && error != 0) {
    char text[FormatSize];
    formatText(text, "Cant see internet address for %s. Err: %u (%s)", hostName, error, plat::lookupErrorText(error));
    return reportError(text);
  }
  if (handle != 0 && error == 0) {
    copyCut(hostName, sizeof hostName, hostEntry.officialName);
    endpoint.sin_addr.s_addr = hostEntry.firstAddress;
    in_addr address{};
    address.s_addr = hostEntry.firstAddress;
    copyCut(addressText, sizeof addressText, inet_ntoa(address));
  }
  tracef(TraceBasic, "Try to connect with: %s (%s)", hostName, addressText);
  char title[FormatSize];
  formatText(title, "Connecting %s(%s)", hostName, addressText);
  plat::setWindowText(window, title);
  plat::postMessage(window, msgClient, EvConnect, 0);
  return 1;
}
