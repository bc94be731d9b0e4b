// A session's own bookkeeping: each listing attempt known by its serial, so
// a late close of an earlier attempt changes nothing; the first failure
// recorded once and shown once; every state with a name.
#include <set>
#include <string>

#include "ftp/client_state.h"
#include "unit/client_fixture.h"

namespace {

using fixture::ClientFixture;

class SessionTest : public ClientFixture {};

TEST_F(SessionTest, LateCloseOfAnEarlierAttemptIsPassedOver) {
  client->state = AwaitPort;
  ASSERT_EQ(client->handleReply(200), 1);
  ASSERT_EQ(sent(), "LIST /\r\n");
  const std::uint32_t first = client->transfer().serial;

  // No data connection: the attempt is given up and the directory tried again.
  ASSERT_EQ(client->handleReply(425), 1);
  EXPECT_EQ(sent().rfind("PORT 127,0,0,1,", 0), 0u);
  ASSERT_EQ(client->handleReply(200), 1);
  ASSERT_EQ(sent(), "LIST /\r\n");
  const std::uint32_t second = client->transfer().serial;
  EXPECT_NE(second, first);

  ASSERT_EQ(client->handleReply(226), 1);
  EXPECT_TRUE(client->transfer().replySeen);
  // The first attempt's connection ends late: not this listing's end.
  EXPECT_EQ(client->dispatch(client->msgClient, EvDataClosed, static_cast<plat::LParam>(first)), 1);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(client->state, AwaitList);
  EXPECT_FALSE(client->transfer().closeSeen);
  // Its own close completes it, and the next directory starts.
  EXPECT_EQ(client->dispatch(client->msgClient, EvDataClosed, static_cast<plat::LParam>(second)), 1);
  EXPECT_EQ(sent().rfind("PORT 127,0,0,1,", 0), 0u);
  EXPECT_EQ(client->state, AwaitPort);
  EXPECT_NE(client->transfer().serial, second);
}

TEST_F(SessionTest, FirstFailureIsRecordedOnceAndShownOnce) {
  client->state = AwaitPass;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client->handleReply(530), 0);
  EXPECT_EQ(client->fail("Service not available"), 0);
  EXPECT_EQ(client->stop(StopReason::ControlClosed, "the server closed the control connection"), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Not logged in\n");
  const Failure& f = client->failure();
  EXPECT_EQ(f.reason, StopReason::MessageShown);
  EXPECT_EQ(f.text, "Not logged in");
  EXPECT_EQ(f.reply, 530);
  EXPECT_TRUE(f.told);
}

TEST_F(SessionTest, AStopKeepsItsReasonForTheShellsLine) {
  client->state = AwaitCwd;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client->handleReply(421), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  const Failure& f = client->failure();
  EXPECT_EQ(f.reason, StopReason::UnexpectedReply);
  EXPECT_EQ(f.text, "unexpected reply 421 to CWD");
  EXPECT_EQ(f.reply, 421);
  EXPECT_FALSE(f.told);
}

TEST(ClientState, EveryStateHasItsOwnName) {
  const ClientState states[] = {Idle,      AwaitGreeting, AwaitUser,    AwaitPass, AwaitAcct,
                                AwaitSyst, AwaitHelp,     AwaitPort,    AwaitDirStyle,
                                StartListing, AwaitList,  Finished,     AwaitCwd};
  std::set<std::string> names;
  for (ClientState s : states) names.insert(clientStateName(s));
  EXPECT_EQ(names.size(), std::size(states));
  EXPECT_EQ(names.count("?"), 0u);
  EXPECT_STREQ(clientStateName(static_cast<ClientState>(4)), "?");  // 4 is no state
}

}  // namespace
