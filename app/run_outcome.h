// How a run ended, as the exit status and the lines that say why: the one
// table from the telling session's failure and the crawl's counts to what
// the user is told.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "output/failure.h"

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

// How a run that reached its loop ended. `closingSignal` is the
// signal that closed the window, 0 when none. A detail replaces the generic
// text of its stop reason.
RunOutcome outcomeOf(const RunEnd& end, int closingSignal);

