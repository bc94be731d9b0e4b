#include "platform/this_process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace plat {

int processId() { return static_cast<int>(::getpid()); }

void killPoint(std::string_view name) {
  const char* wanted = std::getenv(KillPointVariable);
  if (wanted != nullptr && name == wanted) ::raise(SIGKILL);
}

}  // namespace plat
