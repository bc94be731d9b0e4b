// The sockets listening for TCP connections on this host, as the kernel's
// tables under /proc/net show them: which port, which socket inode.
#pragma once
#include <vector>

namespace fixture {

struct ListeningSocket {
  int port = 0;
  unsigned long inode = 0;
};

// Of one family's table (/proc/net/tcp, or tcp6); empty when it cannot be read.
std::vector<ListeningSocket> listeningSockets(bool ipv6);

}  // namespace fixture
