/*
 * Builds each address in its family's own struct, then copies it with its length into the shared
 * storage, ready for system calls. Readers check the family before viewing the storage as that
 * struct. A length of 0 marks an empty address, which has port 0 and an empty text. Ports are
 * swapped to network order on the way in and back on the way out.
 */
#include "platform/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace plat {

namespace {

const sockaddr_in& asIpv4(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in&>(s); }
const sockaddr_in6& asIpv6(const sockaddr_storage& s) { return reinterpret_cast<const sockaddr_in6&>(s); }

// inet_addr and inet_pton want a terminated text.
constexpr std::size_t AddressTextMax = INET6_ADDRSTRLEN + 8;

bool terminated(std::string_view text, char (&out)[AddressTextMax]) {
  // One byte is kept for the terminator: with INET6_ADDRSTRLEN at 46 the buffer holds 54, so 53
  // characters fit and 54 are refused.
  if (text.size() >= sizeof out) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

}  // namespace

NetAddress NetAddress::ipv4(std::uint32_t addressNetOrder, std::uint16_t port) {
  NetAddress a;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = addressNetOrder;
  std::memcpy(&a.storage_, &in, sizeof in);
  a.length_ = sizeof in;
  return a;
}

NetAddress NetAddress::anyIpv4(std::uint16_t port) { return ipv4(htonl(INADDR_ANY), port); }

NetAddress NetAddress::anyIpv6(std::uint16_t port) {
  NetAddress a;
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  in6.sin6_addr = in6addr_any;
  std::memcpy(&a.storage_, &in6, sizeof in6);
  a.length_ = sizeof in6;
  return a;
}

// An empty address matches neither family and comes back empty, without the port.
NetAddress NetAddress::withPort(std::uint16_t port) const {
  NetAddress a = *this;
  if (isIpv4()) reinterpret_cast<sockaddr_in&>(a.storage_).sin_port = htons(port);
  if (isIpv6()) reinterpret_cast<sockaddr_in6&>(a.storage_).sin6_port = htons(port);
  return a;
}

bool NetAddress::fromIpv4Text(std::string_view text, std::uint16_t port, NetAddress& out) {
  char copy[AddressTextMax];
  if (!terminated(text, copy)) return false;
  const in_addr_t address = inet_addr(copy);
  if (address == INADDR_NONE) return false;
  out = ipv4(address, port);
  return true;
}

bool NetAddress::fromText(std::string_view text, std::uint16_t port, NetAddress& out) {
  char copy[AddressTextMax];
  if (!terminated(text, copy)) return false;
  in_addr v4{};
  // inet_pton wants all four parts, so "127.1" fails here and as IPv6 too. On failure `out` keeps
  // its old value.
  if (inet_pton(AF_INET, copy, &v4) == 1) {
    out = ipv4(v4.s_addr, port);
    return true;
  }
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET6, copy, &in6.sin6_addr) != 1) return false;
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  // Clears what an earlier address left in `out`, beyond the bytes copied next.
  out = NetAddress{};
  std::memcpy(&out.storage_, &in6, sizeof in6);
  out.length_ = sizeof in6;
  return true;
}

bool NetAddress::isIpv4() const { return length_ != 0 && storage_.ss_family == AF_INET; }
bool NetAddress::isIpv6() const { return length_ != 0 && storage_.ss_family == AF_INET6; }

std::uint16_t NetAddress::port() const {
  if (isIpv4()) return ntohs(asIpv4(storage_).sin_port);
  if (isIpv6()) return ntohs(asIpv6(storage_).sin6_port);
  return 0;
}

std::string NetAddress::text() const {
  // Zeroed, so an empty address gives an empty string.
  char out[INET6_ADDRSTRLEN] = {};
  if (isIpv4()) inet_ntop(AF_INET, &asIpv4(storage_).sin_addr, out, sizeof out);
  if (isIpv6()) inet_ntop(AF_INET6, &asIpv6(storage_).sin6_addr, out, sizeof out);
  return out;
}

std::array<unsigned char, 4> NetAddress::ipv4Bytes() const {
  std::array<unsigned char, 4> bytes{};
  if (isIpv4()) std::memcpy(bytes.data(), &asIpv4(storage_).sin_addr.s_addr, bytes.size());
  return bytes;
}

std::uint32_t NetAddress::ipv4NetOrder() const { return isIpv4() ? asIpv4(storage_).sin_addr.s_addr : 0; }

bool NetAddress::sameHost(const NetAddress& other) const {
  if (isIpv4() && other.isIpv4()) return asIpv4(storage_).sin_addr.s_addr == asIpv4(other.storage_).sin_addr.s_addr;
  if (isIpv6() && other.isIpv6()) {
    return std::memcmp(&asIpv6(storage_).sin6_addr, &asIpv6(other.storage_).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace plat
