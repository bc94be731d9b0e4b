// The one decision on a failed data connection, row by row: what happened,
// how the run makes its data connections, which failed attempt this is, and
// what the session does.
#include <gtest/gtest.h>

#include "data/data_failure.h"

namespace {

struct Row {
  DataFailure what;
  bool probingActive;  // Mode=auto, no connection back seen yet
  int retryLimit;
  int attempt;
  DataAction action;
  int pauseSeconds;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << dataFailureName(r.what) << (r.probingActive ? ", probing" : "") << ", Retry=" << r.retryLimit
      << ", attempt " << r.attempt;
}

const Row rows[] = {
    // Auto mode's first directory shows that the server cannot connect back.
    {DataFailure::PortRefused, true, 3, 1, DataAction::GoPassive, 0},
    {DataFailure::Refused425, true, 3, 1, DataAction::GoPassive, 0},
    {DataFailure::NoConnectBack, true, 3, 1, DataAction::GoPassive, 0},
    // Mode=active has nothing to fall back to.
    {DataFailure::PortRefused, false, 3, 1, DataAction::StopRun, 0},
    // 425 once the mode is settled: quick attempts, then given up at Retry.
    {DataFailure::Refused425, false, 3, 1, DataAction::RetryNow, 0},
    {DataFailure::Refused425, false, 3, 2, DataAction::RetryNow, 0},
    {DataFailure::Refused425, false, 3, 3, DataAction::GiveUp, 0},
    // A larger Retry: from the fourth attempt on each waits longer.
    {DataFailure::Refused425, false, 10, 3, DataAction::RetryNow, 0},
    {DataFailure::Refused425, false, 10, 4, DataAction::RetryAfterPause, 1},
    {DataFailure::Refused425, false, 10, 5, DataAction::RetryAfterPause, 2},
    {DataFailure::Refused425, false, 10, 6, DataAction::RetryAfterPause, 4},
    {DataFailure::Refused425, false, 10, 8, DataAction::RetryAfterPause, 16},
    {DataFailure::Refused425, false, 10, 9, DataAction::RetryAfterPause, 30},
    {DataFailure::Refused425, false, 10, 10, DataAction::GiveUp, 0},
    // Retry 0 or less never gives up; the pause stays at its ceiling.
    {DataFailure::Refused425, false, 0, 3, DataAction::RetryNow, 0},
    {DataFailure::Refused425, false, 0, 40, DataAction::RetryAfterPause, 30},
    {DataFailure::Refused425, false, -1, 1, DataAction::RetryNow, 0},
    // Passive connects that fail or never finish count as attempts too.
    {DataFailure::ConnectRefused, false, 3, 1, DataAction::RetryNow, 0},
    {DataFailure::ConnectRefused, false, 3, 3, DataAction::GiveUp, 0},
    {DataFailure::ConnectTimeout, false, 3, 2, DataAction::RetryNow, 0},
    {DataFailure::ConnectTimeout, false, 5, 4, DataAction::RetryAfterPause, 1},
    {DataFailure::ConnectTimeout, false, 5, 5, DataAction::GiveUp, 0},
    // The server's side may be gone: a new session lists the directory again,
    // also while auto mode still probes.
    {DataFailure::TlsRefused, false, 3, 1, DataAction::ReplaceSession, 0},
    {DataFailure::TlsRefused, true, 3, 1, DataAction::ReplaceSession, 0},
    {DataFailure::Reset, false, 3, 1, DataAction::ReplaceSession, 0},
    {DataFailure::Reset, true, 3, 3, DataAction::ReplaceSession, 0},
    {DataFailure::Stall, false, 3, 1, DataAction::ReplaceSession, 0},
    {DataFailure::Stall, false, 3, 3, DataAction::ReplaceSession, 0},
    // A LIST that reused an earlier PORT (Windows NT) refused: its own PORT
    // mends it, so no attempt is spent, not even the last one Retry allows,
    // and auto mode has learnt nothing of connecting back.
    {DataFailure::Refused425NoOwnPort, false, 1, 1, DataAction::PortEachListing, 0},
    {DataFailure::Refused425NoOwnPort, false, 3, 3, DataAction::PortEachListing, 0},
    {DataFailure::Refused425NoOwnPort, true, 3, 1, DataAction::PortEachListing, 0},
    // Also at the last attempt: a session whose data connection broke is
    // replaced whatever becomes of the directory, which the crawl gives up
    // once its count (carried from session to session) reaches Retry.
    {DataFailure::Reset, false, 1, 1, DataAction::ReplaceSession, 0},
    {DataFailure::Stall, false, 1, 1, DataAction::ReplaceSession, 0},
    // A 4xx to LIST (450 busy, 451, 426) is tried again as a 425 is, and
    // given up at Retry: never a refusal, so never a run that exits 0
    // without the directory. It says nothing of the data mode.
    {DataFailure::TransientReply, false, 3, 1, DataAction::RetryNow, 0},
    {DataFailure::TransientReply, false, 3, 3, DataAction::GiveUp, 0},
    {DataFailure::TransientReply, true, 3, 1, DataAction::RetryNow, 0},
    {DataFailure::TransientReply, false, 1, 1, DataAction::GiveUp, 0},
    {DataFailure::TransientReply, false, 6, 5, DataAction::RetryAfterPause, 2},
    {DataFailure::TransientReply, false, 0, 12, DataAction::RetryAfterPause, 30},
    // The server refused TLS on its data connection (522), or a second
    // connection from its address spoilt the attempt: the control
    // connection is sound, so the directory is tried again in the same
    // session, given up at Retry; never a reason to go passive.
    {DataFailure::ServerTlsRefused, false, 3, 1, DataAction::RetryNow, 0},
    {DataFailure::ServerTlsRefused, true, 3, 1, DataAction::RetryNow, 0},
    {DataFailure::ServerTlsRefused, false, 3, 3, DataAction::GiveUp, 0},
    {DataFailure::ServerTlsRefused, false, 6, 4, DataAction::RetryAfterPause, 1},
    {DataFailure::SecondConnection, false, 3, 2, DataAction::RetryNow, 0},
    {DataFailure::SecondConnection, true, 2, 2, DataAction::GiveUp, 0},
    {DataFailure::SecondConnection, false, 0, 5, DataAction::RetryAfterPause, 2},
};

class DataFailureTable : public ::testing::TestWithParam<Row> {};

TEST_P(DataFailureTable, DecidesWhatFollows) {
  const Row& row = GetParam();
  const DataDecision decision = decideDataFailure(row.what, DataModeView{row.probingActive, row.retryLimit}, row.attempt);
  EXPECT_EQ(decision.action, row.action);
  EXPECT_EQ(decision.pauseSeconds, row.pauseSeconds);
}

INSTANTIATE_TEST_SUITE_P(Rows, DataFailureTable, ::testing::ValuesIn(rows));

}  // namespace
