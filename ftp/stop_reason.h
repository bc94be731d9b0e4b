// Why a session stopped, for the one-line reason and the exit status that
// app/ derives from it in one table.
#pragma once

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
