// An error the user is to see: traced under TraceBasic and shown once in a
// message box captioned "Error". One place, so every such error is told the
// same way.
#pragma once

#include "output/failure.h"
#include "platform/types.h"

// Shows `text` and records it in `failure` (when given) as told; returns 0,
// the result that stops the run. A failure that holds back records it unshown.
int reportError(const char* text, Failure* failure = nullptr);

// "[%.4hx] Error(<call>): %d" for a failed receive or send on `socket`.
int reportSocketError(const char* call, plat::Socket socket, int error, Failure* failure = nullptr);
