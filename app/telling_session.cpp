/*
 * Scans the ends once, returning at the first failure; ends.size() marks an index not found yet,
 * and for an empty list the final 0 equals it.
 */
#include "app/telling_session.h"

std::size_t tellingSession(const std::vector<SessionEnd>& ends) {
  std::size_t stopped = ends.size();
  std::size_t taken = ends.size();
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (ends[i].refused) continue;
    const StopReason reason = ends[i].reason;
    if (reason != StopReason::Finished && reason != StopReason::None) return i;
    if (reason == StopReason::None && stopped == ends.size()) stopped = i;
    if (taken == ends.size()) taken = i;
  }
  if (stopped != ends.size()) return stopped;
  if (taken != ends.size()) return taken;
  return 0;
}
