/*
 * Both functions share one path: reportSocketError builds its text and passes it to reportError,
 * which traces it and then either records it unshown or shows it and records it as told.
 */
#include "output/error_report.h"

#include "output/trace_log.h"
#include "platform/message_box.h"

int reportError(const char* text, Failure* failure) {
  if (traceOn(TraceBasic)) traceLine(text);
  if (failure != nullptr && failure->holdBack) return failure->record(StopReason::MessageShown, text, false);
  plat::messageBox(text, "Error");
  if (failure != nullptr) failure->record(StopReason::MessageShown, text, true);
  return 0;
}

int reportSocketError(const char* call, plat::Socket socket, int error, Failure* failure) {
  char text[FormatSize];
  formatText(text, "[%.4hx] Error(%s): %d", static_cast<unsigned short>(socket), call, error);
  // Must come before reportError, which records the failure and would make this test false.
  if (failure != nullptr && !failure->recorded()) failure->lost = true;
  return reportError(text, failure);
}
