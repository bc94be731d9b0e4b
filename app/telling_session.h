// Which of a run's sessions tells how the run ended. Sessions that a server
// at its limit refused tell nothing: the run went on without them, and
// their refusal is one note, never the run's error.
#pragma once
#include <cstddef>
#include <vector>

#include "output/failure.h"

struct SessionEnd {
  StopReason reason = StopReason::None;
  bool refused = false;  // dropped at the server's limit while others worked
};

// The first session that failed, else the first stopped on the way (a
// signal closed the window), else the first one that was not refused; the
// first of all only when every one was refused. ends.size() for none.
std::size_t tellingSession(const std::vector<SessionEnd>& ends);
