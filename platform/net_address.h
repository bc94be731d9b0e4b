// A network address with its port, IPv4 or IPv6, as the system holds it, and
// its text form. The layers above name addresses only through this type.
#pragma once
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

class NetAddress {
 public:
  NetAddress() = default;

  // a.b.c.d in network order.
  static NetAddress ipv4(std::uint32_t addressNetOrder, std::uint16_t port);
  // Every local IPv4 address, for a listener.
  static NetAddress anyIpv4(std::uint16_t port);
  // Every local IPv6 address, for a listener of a session over IPv6.
  static NetAddress anyIpv6(std::uint16_t port);
  // IPv4 text in every form the classic resolver takes ("127.1" too), except
  // 255.255.255.255, which it cannot tell from a failure; false for others.
  static bool fromIpv4Text(std::string_view text, std::uint16_t port, NetAddress& out);
  // IPv4 or IPv6 in the standard text forms; false for anything else.
  static bool fromText(std::string_view text, std::uint16_t port, NetAddress& out);

  bool empty() const { return length_ == 0; }
  bool isIpv4() const;
  bool isIpv6() const;
  std::uint16_t port() const;
  // The same host with another port (a passive data connection's target).
  NetAddress withPort(std::uint16_t port) const;
  // The address without its port: dotted for IPv4, RFC 5952 for IPv6.
  std::string text() const;
  // IPv4 only: the four bytes in order, and the address in network order.
  std::array<unsigned char, 4> ipv4Bytes() const;
  std::uint32_t ipv4NetOrder() const;
  // The same host, whatever the ports.
  bool sameHost(const NetAddress& other) const;

  // For the platform's own system calls.
  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  sockaddr* rawForWriting() { return reinterpret_cast<sockaddr*>(&storage_); }
  socklen_t rawLength() const { return length_; }
  static constexpr socklen_t Capacity = sizeof(sockaddr_storage);
  void setRawLength(socklen_t length) { length_ = length; }

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

}  // namespace plat
