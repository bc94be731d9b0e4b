// The life of the program's one thread: start-up in its fixed order, the
// loop, and the exit path that turns how the run ended into the exit status.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/run_outcome.h"

constexpr const char* MainWindowTitle = "Torvane";

// The timer that watches for a server that stopped answering.
constexpr unsigned ProgressTimerMilliseconds = 1000;

// The whole program; returns the exit status.
int runTorvane(int argc, const char* const* argv);
