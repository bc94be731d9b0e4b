// Takes the configured host (a name, an IPv4 or an IPv6 address, the latter
// also in brackets) to the addresses of the control connection without
// blocking, and names it for the titles and the report header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "output/failure.h"
#include "platform/lookup.h"
#include "platform/net_address.h"
#include "platform/types.h"

constexpr std::size_t HostNameSize = 256;
constexpr std::size_t AddressTextSize = 46;  // an IPv6 address in text, and its NUL

class HostResolver {
 public:
  int start(plat::Hwnd window, std::uint32_t msgHostLookup, std::uint32_t msgClient, std::string_view host,
            int port, Failure* failure = nullptr);
  int lookupDone(plat::WParam handle, plat::LParam status);
  // After a connect that failed: moves `endpoint` to the next address the
  // name has; false when none is left.
  bool nextAddress();

  char hostName[HostNameSize] = {};
  char addressText[AddressTextSize] = {};
  plat::NetAddress endpoint;
  plat::HostEntry hostEntry;
  plat::TaskHandle lookupHandle = 0;
  std::uint32_t msgClient = 0;
  plat::Hwnd window = plat::NullWindow;
  std::uint16_t controlPort = 0;
  // Every address to try, in order; `endpoint` is the one tried now.
  plat::NetAddress addresses[plat::MaxHostAddresses];
  unsigned addressCount = 0;
  unsigned addressAt = 0;
  Failure* failure = nullptr;
};
