// The life of the program's one thread: start-up in its fixed order, the main
// window and its procedure (the single destination of every session message),
// the message loop, and the exit path that turns how the run ended into the
// exit status.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output/failure.h"
#include "platform/types.h"

constexpr const char* MainWindowClass = "QuobrintClass";
constexpr const char* MainWindowTitle = "Torvane";

// Fixed: they are documented in the README and in --help.
enum ExitStatus : int {
  ExitComplete = 0,       // end marker written, nothing given up
  ExitStopped = 1,        // the run stopped before its end
  ExitConfiguration = 2,  // configuration error or bad command line
  ExitStartup = 3,        // start-up failed
  ExitInterrupted = 4,    // SIGINT, SIGTERM or SIGHUP
  ExitIncomplete = 5,     // end marker written, but directories were given up or lines not understood
};

// What the session recorded about how its run ended.
struct RunEnd {
  StopReason reason = StopReason::None;
  const char* detail = nullptr;  // the client's own account of a stop; may be empty
  int givenUpDirs = 0;           // directories left out (425 every time, path too long)
  bool messageShown = false;     // a message box said why the run stopped
  int unreadableDirs = 0;        // listed as empty or as itself: reported as notes
  int loopsCut = 0;              // listings that repeated their ancestors
  bool reportFailed = false;     // a write failed: told at once, never complete
  // "path is the directory other", for each directory known by its unique
  // value to have been listed under another path; null for none.
  const std::vector<std::string>* repeats = nullptr;
  int refusedDirs = 0;           // 550 to LIST or CWD: reported as notes
  std::uint64_t linesNotUnderstood = 0;  // listing lines that gave no entry: incomplete
};

struct RunOutcome {
  ExitStatus status;
  // The one line on standard error, "caption: text", when nothing else said
  // why; empty when a message box already did or the run completed.
  std::string caption;
  std::string text;
  // Lines that tell a complete run's user what the inventory cannot hold.
  std::string notes;
};

// The timer that watches for a server that stopped answering.
constexpr std::uintptr_t ProgressTimer = 1;
constexpr unsigned ProgressTimerMilliseconds = 1000;

// How a run that reached its message loop ended. `closingSignal` is the
// signal that closed the window, 0 when none. A detail replaces the generic
// text of its stop reason.
RunOutcome outcomeOf(const RunEnd& end, int closingSignal);

plat::LResult mainWindowProc(plat::Hwnd window, std::uint32_t message, plat::WParam wParam,
                             plat::LParam lParam);

// The whole program; returns the exit status.
int runTorvane(int argc, const char* const* argv);
