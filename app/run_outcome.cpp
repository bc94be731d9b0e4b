#include "app/run_outcome.h"

#include <string>

namespace {

RunOutcome genericOutcome(StopReason reason) {
  switch (reason) {
    case StopReason::Finished:
      return {ExitComplete, "", ""};
    case StopReason::MessageShown:
    case StopReason::Timeout:  // the client shows its own message
      return {ExitStopped, "", ""};
    case StopReason::ControlClosed:
      return {ExitStopped, "Error", "the server closed the control connection"};
    case StopReason::SocketError:
      return {ExitStopped, "Error", "connection failed or was reset"};
    case StopReason::UnexpectedReply:
      return {ExitStopped, "Error", "unexpected reply from server"};
    case StopReason::CommandTooLong:
      return {ExitStopped, "Error", "a command was too long to send"};
    case StopReason::None:
    case StopReason::Other:
      break;
  }
  return {ExitStopped, "Error", "the run stopped before the listing was complete"};
}

}  // namespace

namespace {

std::string directories(int count) {
  return std::to_string(count) + (count == 1 ? " directory" : " directories");
}

std::string notesOf(const RunEnd& end) {
  std::string notes;
  // In the words of the Missing lines that name them: a directory the
  // server listed as itself or as empty was not refused.
  if (end.refusedDirs > 0) {
    notes += "Note: " + directories(end.refusedDirs) + " could not be read (refused by the server)\n";
  }
  if (end.unreadableDirs > 0) {
    notes += "Note: " + directories(end.unreadableDirs) +
             " could not be read (unreadable: listed as itself, or as empty)\n";
  }
  if (end.repeats != nullptr) {
    for (const std::string& repeat : *end.repeats) notes += "Note: " + repeat + " (the same unique value): not descended\n";
  }
  if (end.loopsCut > 0) {
    notes += "Note: " + directories(end.loopsCut) +
             " repeated the listing of their ancestors (a link loop) and were not descended\n";
  }
  return notes;
}

}  // namespace

RunOutcome outcomeOf(const RunEnd& end, int closingSignal) {
  // Its message was shown when it happened; the inventory is not whole.
  if (end.reportFailed) return {ExitStopped, "", "", ""};
  if (end.reason == StopReason::Finished) {
    RunOutcome done{ExitComplete, "", "", notesOf(end)};
    if (end.givenUpDirs > 0) {
      done.status = ExitIncomplete;
      done.caption = "Incomplete";
      done.text = directories(end.givenUpDirs) + " given up (the Missing lines and the summary say why)";
    } else if (end.linesNotUnderstood > 0) {
      // A line of no known shape may be an entry the report lacks.
      done.status = ExitIncomplete;
      done.caption = "Incomplete";
      done.text = std::to_string(end.linesNotUnderstood) +
                  (end.linesNotUnderstood == 1 ? " listing line was" : " listing lines were") + " not understood";
    }
    return done;
  }
  if (closingSignal != 0) return {ExitInterrupted, "Interrupted", "the listing is incomplete", ""};
  // A box shown by a lower layer (a receive error, an over-long reply) has
  // said why already.
  if (end.reason == StopReason::None && end.messageShown) return {ExitStopped, "", "", ""};
  RunOutcome outcome = genericOutcome(end.reason);
  if (!outcome.text.empty() && end.detail != nullptr && end.detail[0] != '\0') {
    outcome.text = end.detail;
  }
  return outcome;
}
