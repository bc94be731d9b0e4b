// Blocking use of the non-blocking TLS endpoints in tests: a loopback
// connection made non-blocking after its connect, and a step repeated while
// it wants the socket, with a bound so that a silent peer fails the test.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/tls.h"
#include "tests/support/unique_fd.h"

namespace fixture {

constexpr int TlsStepWaitMs = 10000;

// Connected to 127.0.0.1 or ::1 at `port`, then non-blocking; empty when the
// connect failed.
inline UniqueFd connectLoopback(int port, bool ipv6 = false) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int result;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    result = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (result != 0) return UniqueFd();
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  return fd;
}

// Repeats `step` while it wants the socket; Failed when the socket stays
// silent for TlsStepWaitMs.
template <class Step>
plat::TlsResult driveTls(int fd, Step step) {
  for (;;) {
    const plat::TlsResult result = step();
    if (result != plat::TlsResult::WantRead && result != plat::TlsResult::WantWrite) return result;
    pollfd p{fd, static_cast<short>(result == plat::TlsResult::WantRead ? POLLIN : POLLOUT), 0};
    if (::poll(&p, 1, TlsStepWaitMs) != 1) return plat::TlsResult::Failed;
  }
}

}  // namespace fixture
