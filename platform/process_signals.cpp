/*
 * Sets both signals to SIG_IGN for the whole process; programs it later starts through exec
 * inherit this.
 */
#include "platform/process_signals.h"

#include <csignal>
#include <initializer_list>

namespace plat {

void ignoreSignalsThatHideErrors() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signum : {SIGPIPE, SIGXFSZ}) (void)::sigaction(signum, &ignore, nullptr);
}

}  // namespace plat
