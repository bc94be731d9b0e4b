// Takes the configured host (a name or a dotted address) to the endpoint
// of the control connection without blocking, and names it for the titles
// and the report header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "output/failure.h"
#include "platform/lookup.h"
#include "platform/net_address.h"
#include "platform/types.h"

constexpr std::size_t HostNameSize = 256;
constexpr std::size_t AddressTextSize = 20;

class HostResolver {
 public:
  int start(plat::Hwnd window, std::uint32_t msgHostLookup, std::uint32_t msgClient, std::string_view host,
            int port, Failure* failure = nullptr);
  int lookupDone(plat::WParam handle, plat::LParam status);

  char hostName[HostNameSize] = {};
  char addressText[AddressTextSize] = {};
  plat::NetAddress endpoint;
  plat::HostEntry hostEntry;
  plat::TaskHandle lookupHandle = 0;
  std::uint32_t msgClient = 0;
  plat::Hwnd window = plat::NullWindow;
  std::uint16_t controlPort = 0;
  Failure* failure = nullptr;
};
