// Reply recognition on a real control connection: complete replies give one
// each told to the session, however the bytes are cut into receives.
#include <poll.h>

#include <cstring>

#include "ftp/command_sender.h"
#include "unit/client_fixture.h"

namespace {

using fixture::ClientFixture;
using fixture::posted;

std::vector<int> replyCodes() {
  std::vector<int> codes;
  for (const auto& m : posted()) {
    if (m.what == fixture::Told::Reply) codes.push_back(m.value);
  }
  return codes;
}

class ReplyReaderTest : public ClientFixture {
 protected:
  // Lets the bytes in flight arrive before the reader looks.
  void settle() {
    // The wait ends as soon as data or the end of the stream is there, and after 100 ms at the
    // latest.
    pollfd p{client->controlSocket, POLLIN, 0};
    ::poll(&p, 1, 100);
  }
  void feed(std::string_view bytes) {
    serverSends(bytes);
    settle();
    ASSERT_EQ(client->reply.readAvailable(), 1);
    fixture::drainMessages();
  }
};

struct Case {
  const char* name;
  const char* bytes;
  // Expected codes in order of arrival; 0 is the result for a reply that does not begin with a
  // number.
  std::vector<int> codes;
  // The final line of the last reply, as sent: it shows where the reader
  // took the reply to end.
  const char* last;
};

// A multi-line reply ends at a line with its own code and a blank, so "221 x" inside a 220 reply
// is plain text. After 150 or 125 the reader goes on to the 226 without another beginReply, which
// is why those cases expect two codes.
const Case cases[] = {
    {"single", "220 Ready\r\n", {220}, "220 Ready"},
    {"multiLine", "230-Welcome\r\n230-Second\r\n230 Done\r\n", {230}, "230 Done"},
    {"continuationWithBlanks", "214-Commands\r\n  USER PASS\r\n214 End\r\n", {214}, "214 End"},
    {"otherCodeInsideDoesNotEnd", "220-Hello\r\n221 x\r\n220 Go\r\n", {220}, "220 Go"},
    {"blankLineInside", "230-a\r\n \r\n230 b\r\n", {230}, "230 b"},
    {"shortLinesNeverEnd", "230-a\r\nab\n230 b\r\n", {230}, "230 b"},
    {"transferThenFinal", "150 Opening\r\n226 Done\r\n", {150, 226}, "226 Done"},
    {"dataConnectionAlreadyOpen", "125 Open\r\n226 Done\r\n", {125, 226}, "226 Done"},
    {"notANumber", "abc ok\r\n", {0}, "abc ok"},
    {"emptyLineFirstIsContinuation", "\r\n220 ok\r\n", {220}, "220 ok"},
    {"lineEndsInLfCr", "230-a\n\r230 b\n\r", {230}, "230 b"},
    {"blankLinesBetween", "230-a\r\n\r\n\r\n230 b\r\n", {230}, "230 b"},
};

TEST_F(ReplyReaderTest, EveryCaseInOnePieceAndSplitAtEveryByte) {
  for (const Case& c : cases) {
    const std::string bytes = c.bytes;
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
      posted().clear();
      // Bytes a finished reply left unread belong to the case before.
      char stale[64];
      while (::recv(client->controlSocket, stale, sizeof stale, MSG_DONTWAIT) > 0) {
      }
      client->reply.beginReply();
      if (cut > 0) feed(bytes.substr(0, cut));
      if (cut < bytes.size()) feed(bytes.substr(cut));
      EXPECT_EQ(replyCodes(), c.codes);
      EXPECT_EQ(client->reply.lastLine, c.last);
    }
  }
}

TEST_F(ReplyReaderTest, ReplyTextIsUpperCaseWithLineEnds) {
  client->reply.beginReply();
  feed("220 Ready\r\n");
  EXPECT_STREQ(client->reply.replyText, "220 READY\r\n");
  EXPECT_EQ(replyCodes(), std::vector<int>{220});
}

TEST_F(ReplyReaderTest, NothingIsReadAfterACompleteReplyUntilTheNextBegin) {
  client->reply.beginReply();
  feed("220 a\r\n331 b\r\n");
  EXPECT_EQ(replyCodes(), std::vector<int>{220});
  feed("230 c\r\n");
  EXPECT_EQ(replyCodes(), std::vector<int>{220});
  // Bytes after the final line were consumed with it and are gone.
  client->reply.beginReply();
  fixture::drainMessages();
  EXPECT_EQ(replyCodes(), (std::vector<int>{220, 230}));
}

TEST_F(ReplyReaderTest, ServerCloseIsReportedOnce) {
  client->reply.beginReply();
  ::shutdown(server.get(), SHUT_WR);
  settle();
  EXPECT_EQ(client->reply.readAvailable(), 1);
  fixture::drainMessages();
  int closed = 0;
  for (const auto& m : posted()) closed += (m.what == fixture::Told::ControlClosed);
  EXPECT_EQ(closed, 1);
}

TEST_F(ReplyReaderTest, AReplyLargerThanTheAreaEndsTheRunWithAMessage) {
  client->reply.beginReply();
  // One line has 206 bytes and never finishes the reply. 48 lines make 9888 bytes and the 49th
  // reaches 10094, so 60 rounds are enough to pass the limit of 9999.
  const std::string lines = "220-" + std::string(200, 'x') + "\r\n";
  ::testing::internal::CaptureStderr();
  int result = 1;
  for (int i = 0; i < 60 && result == 1; ++i) {
    serverSends(lines);
    settle();
    result = client->reply.readAvailable();
  }
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(message, "Error: Reply from server too long: more than 9999 bytes\n");
  EXPECT_EQ(client->reply.replyText[ReplyAreaSize - 1], '\0');
}

TEST_F(ReplyReaderTest, AnEndlessLineWithoutLineFeedEndsTheRun) {
  client->reply.beginReply();
  const std::string chunk(4096, 'y');
  ::testing::internal::CaptureStderr();
  int result = 1;
  // Five chunks offer up to 20480 bytes without a line end, so the buffer fills before any line
  // can be completed.
  for (int i = 0; i < 5 && result == 1; ++i) {
    serverSends(chunk);
    settle();
    result = client->reply.readAvailable();
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(client->reply.recvBuffer[ReplyAreaSize - 1], '\0');
}

// The sender: whole commands with CR LF, resumed after a full socket.
class CommandSenderTest : public ClientFixture {};

TEST_F(CommandSenderTest, LongestCommandGoesOutWholeAndOneMoreIsRefused) {
  const std::string longest(MaxCommandLength, 'a');
  EXPECT_EQ(client->sender.sendCommand(longest.c_str()), 1);
  EXPECT_EQ(sent(), longest + "\r\n");

  const std::string tooLong(MaxCommandLength + 1, 'b');
  EXPECT_EQ(client->sender.sendCommand(tooLong.c_str()), 0);
  EXPECT_EQ(sent(), "");
  fixture::drainMessages();
  int sentEvents = 0;
  for (const auto& m : posted()) sentEvents += (m.what == fixture::Told::CommandSent);
  EXPECT_EQ(sentEvents, 1);
}

// Whatever let a line end into a command's text, it never becomes a second
// command: nothing of it is sent, alone or with others.
TEST_F(CommandSenderTest, ATextHoldingALineEndIsRefusedWhole) {
  for (const char* text : {"USER a\r\nDELE /victim.txt", "PASS pw\rDELE /victim.txt", "LIST -a\n/x"}) {
    EXPECT_EQ(client->sender.sendCommand(text), 0) << text;
    int result = 0;
    EXPECT_FALSE(client->sender.sendCommands({"PORT 127,0,0,1,4,1", text}, result)) << text;
  }
  EXPECT_EQ(sent(), "");
}

// What the status panel is told: every command as sent, but the password
// only as its mask.
class CommandsShown final : public StatusSink {
 public:
  void showItem(const char*) override {}
  void showCommand(const char* text) override { commands.emplace_back(text); }
  void showReply(const char*) override {}
  void shiftReply() override {}
  void showTitle(const char*) override {}
  std::vector<std::string> commands;
};

TEST_F(CommandSenderTest, ThePanelSeesThePasswordOnlyMasked) {
  CommandsShown panel;
  client->sender.status = &panel;
  EXPECT_EQ(client->sender.sendCommand("USER alice"), 1);
  EXPECT_EQ(sent(), "USER alice\r\n");
  EXPECT_EQ(client->sender.sendCommand("PASS s3cret-Pw"), 1);
  EXPECT_EQ(sent(), "PASS s3cret-Pw\r\n");  // the server does get it
  // The sender holds a plain pointer to the local panel, so it is cleared before the panel goes
  // out of scope.
  client->sender.status = nullptr;
  EXPECT_EQ(panel.commands, (std::vector<std::string>{"USER alice", std::string("PASS ") + PasswordMask}));
}

TEST_F(CommandSenderTest, ResumesAfterWouldBlockWithoutSendingAByteTwice) {
  const int small = 4096;
  ::setsockopt(client->controlSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(server.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client->watchControl();
  // Fill the connection until the kernel refuses more.
  std::size_t filler = 0;
  const std::string block(1024, 'f');
  for (long n; (n = plat::sockSend(client->controlSocket, block.data(), block.size())) > 0;) {
    filler += static_cast<std::size_t>(n);
  }
  std::string command = "LIST /" + std::string(3000, 'd');
  posted().clear();
  EXPECT_EQ(client->sender.sendCommand(command.c_str()), 1);
  EXPECT_TRUE(client->sender.flags & CommandSender::Sending);

  std::string received;
  for (int i = 0; i < 1000 && (client->sender.flags & CommandSender::Sending); ++i) {
    received += sent();
    fixture::drainMessages();
    client->sender.continueSend();
  }
  received += sent();
  fixture::drainMessages();
  EXPECT_FALSE(client->sender.flags & CommandSender::Sending);
  EXPECT_EQ(received.size(), filler + command.size() + 2);
  EXPECT_EQ(received.substr(received.size() - command.size() - 2), command + "\r\n");
  int sentEvents = 0;
  for (const auto& m : posted()) sentEvents += (m.what == fixture::Told::CommandSent);
  EXPECT_EQ(sentEvents, 1);
}

}  // namespace
