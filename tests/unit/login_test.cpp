// The login and detection state machine, row by row: for each state and
// reply code, what is sent, what the user is told, and where the machine goes.
#include <fstream>
#include <sstream>

#include "output/report.h"
#include "unit/client_fixture.h"

namespace {

using fixture::ClientFixture;

// One exchange of the dialogue: the state and reply code go in, the other four fields must come
// out. In the table below, a result of 0 goes with a message, nothing sent and an unchanged state;
// a result of 1 carries no message.
struct Row {
  ClientState state;
  int code;
  int result;
  const char* sent;     // exact bytes the server receives
  const char* message;  // the message box line, "" for none
  ClientState next;
};

// The same code can mean different things by state, so a code needs a row for each state that
// treats it differently. For example, 331 is answered with PASS after USER but is an error after
// PASS or ACCT, and 500 stops the login after USER yet only skips the features after FEAT.
const Row rows[] = {
    {AwaitGreeting, 220, 1, "USER anonymous\r\n", "", AwaitUser},
    {AwaitGreeting, 120, 0, "", "Error: Service not ready now - retry later\n", AwaitGreeting},
    {AwaitGreeting, 421, 0, "", "Error: Server is being shutting down\n", AwaitGreeting},
    {AwaitGreeting, 0, 0, "", "Error: Unrecognized response: 0\n", AwaitGreeting},
    {AwaitGreeting, 230, 0, "", "Error: Unrecognized response: 230\n", AwaitGreeting},
    {AwaitUser, 230, 1, "FEAT\r\n", "", AwaitFeat},
    {AwaitPass, 230, 1, "FEAT\r\n", "", AwaitFeat},
    {AwaitAcct, 230, 1, "FEAT\r\n", "", AwaitFeat},
    {AwaitUser, 331, 1, "PASS secret-word\r\n", "", AwaitPass},
    {AwaitPass, 331, 0, "", "Error: Unrecognized response\n", AwaitPass},
    {AwaitAcct, 331, 0, "", "Error: Unrecognized response\n", AwaitAcct},
    {AwaitUser, 332, 1, "ACCT anonymous\r\n", "", AwaitAcct},
    {AwaitPass, 332, 1, "ACCT anonymous\r\n", "", AwaitAcct},
    {AwaitAcct, 332, 0, "", "Error: Unrecognized response\n", AwaitAcct},
    {AwaitUser, 421, 0, "", "Error: Service not available\n", AwaitUser},
    {AwaitAcct, 421, 0, "", "Error: Service not available\n", AwaitAcct},
    {AwaitUser, 500, 0, "", "Error: Contact support@torvane.invalid - Err: 500\n", AwaitUser},
    {AwaitPass, 501, 0, "", "Error: Contact support@torvane.invalid - Err: 501\n", AwaitPass},
    {AwaitUser, 503, 0, "", "Error: Bad sequence of command - Please contact support@torvane.invalid\n", AwaitUser},
    {AwaitPass, 530, 0, "", "Error: Not logged in\n", AwaitPass},
    {AwaitUser, 502, 0, "", "Error: Unrecognized response\n", AwaitUser},
    {AwaitAcct, 200, 0, "", "Error: Unrecognized response\n", AwaitAcct},
    {AwaitSyst, 421, 0, "", "Error: Service not available\n", AwaitSyst},
    {AwaitSyst, 500, 0, "", "Error: Contact support@torvane.invalid - Err: 500\n", AwaitSyst},
    {AwaitSyst, 502, 0, "", "Error: Contact support@torvane.invalid - Err: 502\n", AwaitSyst},
    {AwaitHelp, 501, 0, "", "Error: Contact support@torvane.invalid - Err: 501\n", AwaitHelp},
    {AwaitSyst, 530, 0, "", "Error: Unrecognized response\n", AwaitSyst},
    {AwaitHelp, 200, 0, "", "Error: Unrecognized response\n", AwaitHelp},
    // FEAT refused or not known: no features, SYST as without it. Every
    // answer to an OPTS lets the login go on.
    {AwaitFeat, 500, 1, "SYST\r\n", "", AwaitSyst},
    {AwaitFeat, 502, 1, "SYST\r\n", "", AwaitSyst},
    {AwaitFeat, 421, 0, "", "Error: Service not available\n", AwaitFeat},
    {AwaitOptsUtf8, 501, 1, "SYST\r\n", "", AwaitSyst},
    {AwaitOptsMlst, 200, 1, "SYST\r\n", "", AwaitSyst},
    {Idle, 220, 1, "", "", Idle},
};

// GoogleTest finds this overload through the namespace of Row, so it has to stay beside the type;
// without it a failing row is shown as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << "state " << r.state << " code " << r.code; }

// GoogleTest builds a new fixture for each row, so no state or sent bytes carry over from one row
// to the next.
class StateTable : public ClientFixture, public ::testing::WithParamInterface<Row> {};

TEST_P(StateTable, SendsTellsAndMoves) {
  const Row& row = GetParam();
  client->setState(row.state);
  ::testing::internal::CaptureStderr();
  const int result = client->handleReply(row.code);
  // This also ends the capture, and a second one cannot begin while the first is running, so
  // nothing between the two calls may leave the test early.
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, row.result);
  // Compared whole, so an additional command fails the row, and "" demands that nothing was sent.
  EXPECT_EQ(sent(), row.sent);
  EXPECT_EQ(message, row.message);
  EXPECT_EQ(client->state(), row.next);
}

// Tests are numbered by position from 0: Login/StateTable.SendsTellsAndMoves/8 is AwaitUser with
// 331. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Login, StateTable, ::testing::ValuesIn(rows));

struct Detection {
  const char* reply;
  ServerKind kind;
};

// Several rows share a kind and print alike; the test's index tells them apart.
void PrintTo(const Detection& d, std::ostream* os) { *os << d.kind; }

// SYST replies: the first substring in the order of the table decides.
const Detection systRows[] = {
    {"215 UNIX TYPE: L8 VERSION: BSD-199103\r\n", KindUnixBsd},
    {"215 OSF/1 UNIX\r\n", KindUnixOsf1},
    {"215 UNIX Type: L8\r\n", KindUnix},
    {"215 unix type: l8\r\n", KindUnix},  // lower case matches too
    {"215 UNIX emulated by WINDOWS_NT\r\n", KindUnix},
    {"215 CLIX\r\n", KindClix},
    {"215 ULTRIX\r\n", KindUnix},
    {"215 Windows_NT\r\n", KindWindowsNT},
    {"215 MVS is the operating system of this server\r\n", KindIbmMvs},
    {"215 QVT\r\n", KindQvt},
    {"215 NCSA\r\n", KindNcsa},
    {"215 CHAMALEON\r\n", KindChamaleon},
    {"215 VMS MultiNet V4.4\r\n", KindMultinet},
    {"215 VMS\r\n", KindVmsUcx},
    {"215 TOPS-20\r\n", KindUnknown},
};

// The rows with two keywords pin the order of the search: "UNIX emulated by WINDOWS_NT" must give
// KindUnix, and "VMS MultiNet V4.4" must give KindMultinet rather than KindVmsUcx.
class SystDetection : public ClientFixture, public ::testing::WithParamInterface<Detection> {};

TEST_P(SystDetection, KindAndNextCommand) {
  const Detection& row = GetParam();
  client->setState(AwaitSyst);
  // handleReply is passed only the code, so the text has to be in the reply buffer before the
  // call.
  std::snprintf(client->reply.replyText, sizeof client->reply.replyText, "%s", row.reply);
  ASSERT_EQ(client->handleReply(215), 1);
  EXPECT_EQ(client->serverKind, row.kind);
  // Kept in a variable because sent() is expected to return only what arrived since the previous
  // call.
  const std::string bytes = sent();
  // An unknown kind leads to one more question, HELP; Windows NT has its listing style settled
  // first; the other kinds go straight to a listing.
  if (row.kind == KindUnknown) {
    EXPECT_EQ(bytes, "HELP\r\n");
    EXPECT_EQ(client->state(), AwaitHelp);
  } else if (row.kind == KindWindowsNT) {
    EXPECT_EQ(bytes, "SITE DIRSTYLE\r\n");
    EXPECT_EQ(client->state(), AwaitDirStyle);
  } else {
    // rfind with position 0 can match only at the start, so this is a prefix test. The two numbers
    // after the address encode the data port, which the test does not fix.
    EXPECT_EQ(bytes.rfind("PORT 127,0,0,1,", 0), 0u) << bytes;
    EXPECT_EQ(client->state(), AwaitPort);
  }
  crawl->report().close();
}

INSTANTIATE_TEST_SUITE_P(Syst, SystDetection, ::testing::ValuesIn(systRows));

// Kept apart from the SYST rows because the same word can give another kind: NCSA means KindNcsa
// in a SYST reply but KindUnix here.
const Detection helpRows[] = {
    {"214-NCSA Telnet\r\n214 end\r\n", KindUnix},
    {"214-CUTCP\r\n214 end\r\n", KindUnix},
    {"214-PC TCP SERVER\r\n214 end\r\n", KindQvt},
    {"214 qvt help\r\n", KindQvt},
    {"214 nothing known\r\n", KindUnknown},
};

class HelpDetection : public ClientFixture, public ::testing::WithParamInterface<Detection> {};

// HELP is the last question: even a reply that leaves the kind unknown must be followed by PORT,
// with no branch by kind as after SYST.
TEST_P(HelpDetection, KindThenListingStartsAnyway) {
  const Detection& row = GetParam();
  client->setState(AwaitHelp);
  std::snprintf(client->reply.replyText, sizeof client->reply.replyText, "%s", row.reply);
  ASSERT_EQ(client->handleReply(214), 1);
  EXPECT_EQ(client->serverKind, row.kind);
  EXPECT_EQ(sent().rfind("PORT 127,0,0,1,", 0), 0u);
  EXPECT_TRUE(crawl->report().isOpen());
  crawl->report().close();
}

INSTANTIATE_TEST_SUITE_P(Help, HelpDetection, ::testing::ValuesIn(helpRows));

// SITE DIRSTYLE is a toggle whose reply names the new setting. Both replies have code 200, so the
// text alone decides: ON sends the command again and stays in AwaitDirStyle, OFF starts the
// listing.
TEST_F(ClientFixture, WindowsNtDirStyleRoundsUntilOff) {
  client->serverKind = KindWindowsNT;
  client->setState(AwaitSyst);
  std::snprintf(client->reply.replyText, sizeof client->reply.replyText, "215 WINDOWS_NT\r\n");
  ASSERT_EQ(client->handleReply(215), 1);
  EXPECT_EQ(sent(), "SITE DIRSTYLE\r\n");

  std::snprintf(client->reply.replyText, sizeof client->reply.replyText,
                "200 MSDOS-LIKE DIRECTORY OUTPUT IS ON\r\n");
  ASSERT_EQ(client->handleReply(200), 1);
  EXPECT_EQ(sent(), "SITE DIRSTYLE\r\n");
  EXPECT_EQ(client->state(), AwaitDirStyle);

  std::snprintf(client->reply.replyText, sizeof client->reply.replyText,
                "200 MSDOS-LIKE DIRECTORY OUTPUT IS OFF\r\n");
  ASSERT_EQ(client->handleReply(200), 1);
  EXPECT_EQ(sent().rfind("PORT 127,0,0,1,", 0), 0u);
  EXPECT_TRUE(crawl->report().isOpen());
  crawl->report().close();
}

TEST_F(ClientFixture, FinishedWritesEndMarkerOnceAndStops) {
  client->setState(AwaitSyst);
  client->serverKind = KindUnix;
  std::snprintf(client->reply.replyText, sizeof client->reply.replyText, "215 UNIX\r\n");
  // A real SYST reply starts the listing and with it the report, so there is a file to receive the
  // end marker.
  ASSERT_EQ(client->handleReply(215), 1);
  client->setState(Finished);
  // The 0 here is no error: it only stops the dialogue, and the failure reason tells a finished
  // run from a broken one.
  EXPECT_EQ(client->handleReply(200), 0);
  EXPECT_EQ(client->failure().reason, StopReason::Finished);
  // Closed before the file is read back, so that nothing is still held in a buffer.
  crawl->report().close();
  std::ifstream in(dir / "RIVAZ" / "127.0.0.1", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  EXPECT_NE(text.find("*** END WRITE DIRECTORY WITH NO ERROR ***\r\n"), std::string::npos) << text;
}

TEST_F(ClientFixture, PasswordNeverReachesTheTrace) {
  configureTrace(TraceSettings{63, (dir / "trace.log").string(), 1000000});
  client->setState(AwaitUser);
  ASSERT_EQ(client->handleReply(331), 1);
  // The server must still get the real password; only the trace is masked.
  EXPECT_EQ(sent(), "PASS secret-word\r\n");
  std::ifstream in(dir / "trace.log", std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str().find("secret-word"), std::string::npos) << content.str();
  // Without this check an empty or absent trace would pass the one above. The mask has eight
  // asterisks for an eleven-character password, so it does not give away the length.
  EXPECT_NE(content.str().find("PASS ********\r\n"), std::string::npos) << content.str();
}

}  // namespace

namespace {

// A server may close a data connection it gave up (after refusing a LIST)
// while the client already waits for the next PORT or CWD reply; that close
// is no reply and must not move the dialogue on.
TEST_F(ClientFixture, DataCloseOutsideAListingIsNoReply) {
  for (ClientState waiting : {AwaitPort, AwaitCwd}) {
    client->setState(waiting);
    // The 1 tells the caller to carry on; with the state kept and nothing sent, the close has had
    // no effect on the dialogue.
    EXPECT_EQ(client->dataClosed(0), 1);
    EXPECT_EQ(client->state(), waiting);
    EXPECT_EQ(sent(), "");
  }
}

}  // namespace
