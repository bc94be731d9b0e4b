// The process's one event loop: sockets, lookups, timers and signals are
// watched here and turned into deferred calls for their owners.
#pragma once
#include <functional>

#include "platform/deferred_calls.h"
#include "platform/types.h"

namespace plat {

// Runs deferred calls as they are queued, waiting for events in between,
// until stopLoop; returns its code, or -1 when nothing is queued and nothing
// can ever arrive.
int runLoop();
// The loop ends once the call under way returns; calls still queued are
// dropped.
void stopLoop(int code = 0);

// SIGINT, SIGTERM and SIGHUP are a call for `owner`, queued when the signal
// comes: the run ends as its user closing it would. Once the owner has ended, such a
// signal has its default effect again.
void onClosingSignals(const CallTarget& owner, std::function<void()> call);
// The last such signal received, 0 when none.
int closingSignal();

}  // namespace plat
