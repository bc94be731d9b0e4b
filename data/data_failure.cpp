#include "data/data_failure.h"

#include <algorithm>

namespace {

// Attempts at a data connection that follow each other at once; after them
// each waits longer than the last, so a server that answers 425 for ever is
// not hammered.
constexpr int ImmediateRetries = 3;
constexpr int MaxRetryPauseSeconds = 30;

// One more attempt at the directory, or none when Retry is spent.
DataDecision retryOrGiveUp(const DataModeView& mode, int attempt) {
  if (attempt == mode.retryLimit) return {DataAction::GiveUp, 0};
  const int pause = dataRetryPause(attempt);
  return pause > 0 ? DataDecision{DataAction::RetryAfterPause, pause} : DataDecision{DataAction::RetryNow, 0};
}

}  // namespace

int dataRetryPause(int attempt) {
  if (attempt <= ImmediateRetries) return 0;
  const int doublings = attempt - ImmediateRetries - 1;
  return doublings >= 5 ? MaxRetryPauseSeconds : std::min(MaxRetryPauseSeconds, 1 << doublings);
}

DataDecision decideDataFailure(DataFailure what, const DataModeView& mode, int attempt) {
  switch (what) {
    case DataFailure::Refused425NoOwnPort:
      // Nothing failed that a PORT of its own would not mend: the server
      // wants one for each transfer, which says nothing of active mode.
      return {DataAction::PortEachListing, 0};
    case DataFailure::PortRefused:
      return mode.probingActive ? DataDecision{DataAction::GoPassive, 0} : DataDecision{DataAction::StopRun, 0};
    case DataFailure::Refused425:
      if (mode.probingActive) return {DataAction::GoPassive, 0};
      return retryOrGiveUp(mode, attempt);
    case DataFailure::NoConnectBack:
      // Only auto mode waits for a connection back; elsewhere the server's
      // 425 ends the attempt.
      if (mode.probingActive) return {DataAction::GoPassive, 0};
      return retryOrGiveUp(mode, attempt);
    case DataFailure::ConnectRefused:
    case DataFailure::ConnectTimeout:
    case DataFailure::TransientReply:
    case DataFailure::ServerTlsRefused:
    case DataFailure::SecondConnection:
      // A transient refusal, a 522 or a spoilt attempt is tried again too:
      // given up only after Retry, so it never ends as a refusal in a run
      // that exits 0, nor ends the run.
      return retryOrGiveUp(mode, attempt);
    case DataFailure::TlsRefused:
    case DataFailure::Reset:
    case DataFailure::Stall:
      // The server's side of the session may be gone, silent or still in
      // the listing: a new session tries the directory again. The attempt
      // counts against its Retry all the same; the crawl keeps the count
      // with the directory and gives it up at the last.
      return {DataAction::ReplaceSession, 0};
  }
  return {DataAction::ReplaceSession, 0};
}

const char* dataFailureName(DataFailure what) {
  switch (what) {
    case DataFailure::PortRefused: return "PORT refused";
    case DataFailure::Refused425: return "425 to LIST";
    case DataFailure::Refused425NoOwnPort: return "425 to a LIST without a PORT of its own";
    case DataFailure::NoConnectBack: return "no connection within 10 seconds";
    case DataFailure::ConnectRefused: return "passive connect refused";
    case DataFailure::ConnectTimeout: return "passive connect timed out";
    case DataFailure::TlsRefused: return "TLS on the data connection refused";
    case DataFailure::Reset: return "data connection reset";
    case DataFailure::Stall: return "listing stalled";
    case DataFailure::TransientReply: return "4xx to LIST";
    case DataFailure::ServerTlsRefused: return "the server refused TLS on the data connection";
    case DataFailure::SecondConnection: return "a second data connection came from the server's address";
  }
  return "?";
}
