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
  // The directory is taken before its PORT.
  client->setState(StartListing);
  ASSERT_EQ(client->continueListing(200), 1);
  EXPECT_EQ(sent().rfind("PORT 127,0,0,1,", 0), 0u);
  ASSERT_EQ(client->handleReply(200), 1);
  ASSERT_EQ(sent(), "LIST /\r\n");
  const std::uint32_t first = client->transfer().serial;

  // No data connection: the attempt is given up and the directory tried
  // again. The server has taken a PORT already, so the LIST goes with it.
  ASSERT_EQ(client->handleReply(425), 1);
  const std::string again = sent();
  EXPECT_EQ(again.rfind("PORT 127,0,0,1,", 0), 0u) << again;
  EXPECT_EQ(again.substr(again.find("\r\n") + 2), "LIST /\r\n") << again;
  ASSERT_EQ(client->handleReply(200), 1);
  ASSERT_EQ(sent(), "");
  EXPECT_EQ(client->state(), AwaitList);
  const std::uint32_t second = client->transfer().serial;
  EXPECT_NE(second, first);

  ASSERT_EQ(client->handleReply(226), 1);
  EXPECT_TRUE(client->transfer().replySeen);
  // The first attempt's connection ends late: not this listing's end.
  EXPECT_EQ(client->dataClosed(first), 1);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(client->state(), AwaitList);
  EXPECT_FALSE(client->transfer().closeSeen);
  // Its own close completes it: the listing held no entry, so CWD asks
  // whether the directory can be read at all.
  EXPECT_EQ(client->dataClosed(second), 1);
  EXPECT_EQ(sent(), "CWD /\r\n");
  EXPECT_EQ(client->state(), AwaitCwdCheck);
  // Readable and nothing else is left: no PORT follows the last listing.
  EXPECT_EQ(client->handleReply(250), 1);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(client->state(), Finished);
  EXPECT_NE(client->transfer().serial, second);
}

// A failure told in a box and a stop told by the shell's line: either is the
// one recorded, with the reply it came from, and what follows changes nothing
// and shows nothing.
TEST_F(SessionTest, FirstFailureIsRecordedOnceAndShownOnce) {
  struct Case {
    ClientState state;
    int code;
    const char* shown;  // on standard error
    StopReason reason;
    const char* text;
    bool told;
  };
  const Case cases[] = {
      {AwaitPass, 530, "Error: Not logged in\n", StopReason::MessageShown, "Not logged in", true},
      {AwaitCwd, 421, "", StopReason::UnexpectedReply, "unexpected reply 421 to CWD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FtpClient session;
    session.setState(c.state);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(session.handleReply(c.code), 0);
    EXPECT_EQ(session.fail("Service not available"), 0);
    EXPECT_EQ(session.stop(StopReason::ControlClosed, "the server closed the control connection"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.shown);
    const Failure& f = session.failure();
    EXPECT_EQ(f.reason, c.reason);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.reply, c.code);
    EXPECT_EQ(f.told, c.told);
  }
}

TEST(ClientState, EveryStateHasItsOwnName) {
  const ClientState states[] = {Idle,      AwaitGreeting, AwaitUser,    AwaitPass, AwaitAcct,
                                AwaitSyst, AwaitHelp,     AwaitPort,    AwaitDirStyle,
                                StartListing, AwaitList,  Finished,     AwaitCwd,
                                AwaitCwdCheck, RetryPause, AwaitEchoCheck};
  std::set<std::string> names;
  for (ClientState s : states) names.insert(clientStateName(s));
  EXPECT_EQ(names.size(), std::size(states));
  EXPECT_EQ(names.count("?"), 0u);
  EXPECT_STREQ(clientStateName(static_cast<ClientState>(4)), "?");  // 4 is no state
}

}  // namespace
