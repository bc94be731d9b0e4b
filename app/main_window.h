// The life of the program's one thread: start-up in its fixed order, the main
// window and its procedure (the single destination of every client message),
// the message loop, and the exit path that turns how the run ended into the
// exit status.
#pragma once
#include <cstdint>

#include "ftp/client.h"
#include "platform/types.h"

constexpr const char* MainWindowClass = "QuobrintClass";
constexpr const char* MainWindowTitle = "Torvane";

// Fixed: they are documented in the README and in --help.
enum ExitStatus : int {
  ExitComplete = 0,       // end marker written
  ExitStopped = 1,        // the run stopped before its end
  ExitConfiguration = 2,  // configuration error or bad command line
  ExitStartup = 3,        // start-up failed
  ExitInterrupted = 4,    // SIGINT, SIGTERM or SIGHUP
};

struct RunOutcome {
  ExitStatus status;
  // The one line on standard error when nothing else said why, as "Caption:
  // text"; null when a message box already did (or the run completed).
  const char* caption;
  const char* text;
};

// How a run that reached its message loop ended. `closingSignal` is the
// signal that closed the window, 0 when none; `detail`, when not empty, is
// the client's own account of the stop and replaces the generic text.
RunOutcome outcomeOf(StopReason reason, int closingSignal, const char* detail = nullptr);

plat::LResult mainWindowProc(plat::Hwnd window, std::uint32_t message, plat::WParam wParam,
                             plat::LParam lParam);

// The whole program; returns the exit status.
int runTorvane(int argc, const char* const* argv);
