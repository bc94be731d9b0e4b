// The process's one event loop: sockets, lookups, timers and signals are
// watched here and turned into posted window messages.
#pragma once
#include "platform/types.h"

namespace plat {

// SIGINT, SIGTERM and SIGHUP post WmClose to the window, as a user closing it.
// Once that window is gone, such a signal has its default effect again.
void closeWindowOnSignals(Hwnd window);
// The last such signal received, 0 when none.
int closingSignal();

}  // namespace plat
