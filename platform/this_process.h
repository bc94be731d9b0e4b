// This process as other programs see it: its id, which the summary of a run
// under way names, and the points at which a test may have it killed.
#pragma once
#include <string_view>

namespace plat {

int processId();

// The environment variable that names a kill point, for tests only.
constexpr const char* KillPointVariable = "TORVANE_TEST_KILL_AT";

// A test of what a run killed at an exact moment leaves behind sets
// TORVANE_TEST_KILL_AT to one of the names the callers give (say
// "end-marker"); the process then raises SIGKILL on itself there, as a
// power cut or the OOM killer would end it. Unset, nothing happens.
void killPoint(std::string_view name);

}  // namespace plat
