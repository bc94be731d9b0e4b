#include "tests/support/listening_sockets.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fixture {

std::vector<ListeningSocket> listeningSockets(bool ipv6) {
  constexpr const char* Listening = "0A";  // TCP_LISTEN in the kernel's table
  std::vector<ListeningSocket> found;
  std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    const std::size_t colon = local.rfind(':');
    if (state != Listening || colon == std::string::npos) continue;
    found.push_back({static_cast<int>(std::strtol(local.c_str() + colon + 1, nullptr, 16)), inode});
  }
  return found;
}

}  // namespace fixture
