// How a session's run stopped: the first failure, recorded once where it
// happens - its kind, its text and the server's last reply - and whether a
// message box has told the user. app/ maps it to the exit status in one table.
#pragma once
#include <string>
#include <string_view>

enum class StopReason {
  None,              // still running
  Finished,          // end marker written
  MessageShown,      // a message box said why
  ControlClosed,     // the server closed the control connection
  SocketError,       // a notification carried an error
  UnexpectedReply,   // a reply the listing loop cannot go on from
  CommandTooLong,
  Timeout,
  Other,
};

struct Failure {
  StopReason reason = StopReason::None;
  std::string text;  // the box's text, or the one-line reason the shell prints
  int reply = 0;     // the server's last reply code, 0 before the first
  bool told = false; // a message box showed `text`
  // The connection was lost (closed, reset, 421, no progress): a new
  // session can go on where this one stopped.
  bool lost = false;
  // Set by the run while a lost session can be replaced: a message waits
  // unshown, and is told only when the run ends with it.
  bool holdBack = false;

  bool recorded() const { return reason != StopReason::None; }
  // Keeps the first failure: what follows from it is no news. Returns 0,
  // the result that stops the run.
  int record(StopReason why, std::string_view what, bool shown) {
    if (recorded()) return 0;
    reason = why;
    text.assign(what);
    told = shown;
    return 0;
  }
};
