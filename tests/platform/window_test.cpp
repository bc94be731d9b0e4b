// Windows and the message queue: order of posted messages, nesting of sent
// ones, synchronous creation and destruction, registered numbers, the quit
// message, timers and closing signals.
#include <csignal>
#include <string>

#include "platform/event_loop.h"
#include "platform/window.h"
#include "platform_fixture.h"

namespace plat::testing {
namespace {

using Messages = RecordingWindow;

// Message i carries wParam 100 + i and lParam -i, so number 3 must come out with 103 and -3. The
// cast stands before the minus because negating the unsigned i itself would wrap: -3u is
// 4294967293.
TEST_F(Messages, PostedMessagesAreHandledInOrderWithTheirParameters) {
  for (unsigned i = 0; i < 5; ++i)
    ASSERT_TRUE(postMessage(window, WmUser + i, 100 + i, -static_cast<LParam>(i)));
  // The wait ends at five or more, and the exact count afterwards rejects a message delivered
  // twice. It is an ASSERT because the loop below indexes seen[0] to seen[4].
  ASSERT_TRUE(pumpUntil([&] { return seen.size() >= 5; }));
  ASSERT_EQ(seen.size(), 5u);
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].message, WmUser + i);
    EXPECT_EQ(seen[i].wParam, 100 + i);
    EXPECT_EQ(seen[i].lParam, -static_cast<LParam>(i));
  }
}

TEST_F(Messages, SentMessageRunsAtOnceNestedInsideTheSender) {
  std::vector<std::string> trace;
  // A value returned from the hook becomes the message's result, while nullopt leaves the message
  // to its ordinary handling. Messages posted by this test thus get 0 for WmUser and 42 for WmUser
  // + 1.
  hook = [&](Hwnd w, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WmUser) {
      trace.push_back("outer begins");
      LResult inner = sendMessage(w, WmUser + 1, 0, 0);
      trace.push_back("outer got " + std::to_string(inner));
      return 0;
    }
    if (m == WmUser + 1) {
      trace.push_back("inner");
      return 42;
    }
    return std::nullopt;
  };
  postMessage(window, WmUser, 0, 0);
  // Posted last as an end mark: the queue keeps its order, so once this message is seen the
  // handling of WmUser has finished and the trace is complete.
  postMessage(window, WmUser + 2, 0, 0);
  ASSERT_TRUE(pumpUntil([&] { return !seenOf(WmUser + 2).empty(); }));
  EXPECT_EQ(trace, (std::vector<std::string>{"outer begins", "inner", "outer got 42"}));
  // The same send from outside any handler, with no loop running; the 42 can only come from the
  // hook being called directly. It adds another "inner" to the trace, which is why the trace is
  // compared first.
  EXPECT_EQ(sendMessage(window, WmUser + 1, 0, 0), 42) << "not queued: the result comes back";
}

TEST_F(Messages, MissingWindowTakesNoMessages) {
  Hwnd gone = createWindow(ClassName, "gone");
  ASSERT_TRUE(destroyWindow(gone));
  // Creating and destroying the window left their own messages in the record. They are cleared so
  // that the final emptiness check covers only the calls on the dead handle and on NullWindow.
  seen.clear();
  EXPECT_FALSE(postMessage(gone, WmUser, 0, 0));
  EXPECT_EQ(sendMessage(gone, WmUser, 0, 0), 0);
  EXPECT_FALSE(destroyWindow(gone));
  EXPECT_FALSE(postMessage(NullWindow, WmUser, 0, 0));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(createWindow("NoSuchClass", "x"), NullWindow);
}

TEST_F(Messages, CreationAndDestructionAreDeliveredBeforeTheCallsReturn) {
  Hwnd second = createWindow(ClassName, "second");
  ASSERT_NE(second, NullWindow);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, WmCreate);
  EXPECT_EQ(seen[0].window, second);
  Hwnd label = createLabel(second, "label", 0, 0, 10, 10);
  ASSERT_TRUE(isWindow(label));

  ASSERT_TRUE(destroyWindow(second));
  // One WmCreate and one WmDestroy, both for the parent: neither the label's creation nor its end
  // adds an entry to the record.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].message, WmDestroy);
  EXPECT_FALSE(isWindow(second));
  EXPECT_FALSE(isWindow(label)) << "children go with their parent";
}

TEST_F(Messages, WindowDestroyedDuringItsCreationGivesNoWindow) {
  hook = [](Hwnd w, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WmCreate) destroyWindow(w);
    return std::nullopt;
  };
  EXPECT_EQ(createWindow(ClassName, "doomed"), NullWindow);
  ASSERT_EQ(seen.size(), 2u);
  // A message is recorded after its hook returns. The hook for WmCreate destroys the window, so
  // the nested WmDestroy finishes and is recorded first, although it began second.
  EXPECT_EQ(seen[0].message, WmDestroy) << "delivered inside WmCreate";
  EXPECT_EQ(seen[1].message, WmCreate);
  EXPECT_FALSE(isWindow(seen[0].window));
}

TEST_F(Messages, CreationRefusedWithMinusOneGivesNoWindow) {
  hook = [](Hwnd, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    // Only WmCreate is answered with -1; the messages that follow from the refusal keep their
    // ordinary handling.
    if (m == WmCreate) return -1;
    return std::nullopt;
  };
  EXPECT_EQ(createWindow(ClassName, "refused"), NullWindow);
  ASSERT_FALSE(seen.empty());
  // The caller got NullWindow, so the handle the window had during its creation is known only from
  // the record.
  EXPECT_FALSE(isWindow(seen[0].window));
}

TEST_F(Messages, QueuedMessagesForADestroyedWindowAreNeverHandled) {
  Hwnd doomed = createWindow(ClassName, "doomed");
  postMessage(doomed, WmUser + 1, 0, 0);
  postMessage(window, WmUser + 2, 0, 0);
  // Messages for the two windows alternate, so dropping those of the dead one must neither stop
  // the queue nor take along its neighbours: of 1, 2, 3, 4 just 2 and 4 remain, in that order.
  postMessage(doomed, WmUser + 3, 0, 0);
  postMessage(window, WmUser + 4, 0, 0);
  destroyWindow(doomed);
  seen.clear();
  ASSERT_TRUE(pumpUntil([&] { return !seenOf(WmUser + 4).empty(); }));
  settle(std::chrono::milliseconds(50));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, WmUser + 2);
  EXPECT_EQ(seen[1].message, WmUser + 4);
}

TEST_F(Messages, MessagesForAWindowDestroyedByAHandlerAreDropped) {
  hook = [](Hwnd w, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WmUser) destroyWindow(w);
    return std::nullopt;
  };
  postMessage(window, WmUser, 0, 0);
  postMessage(window, WmUser + 1, 0, 0);
  // Nothing is left to wait for once the window is gone, since a dropped message leaves no trace.
  // The test therefore pumps for a fixed time and then checks what did not happen.
  settle(std::chrono::milliseconds(60));
  EXPECT_TRUE(seenOf(WmUser + 1).empty());
  EXPECT_EQ(seenOf(WmDestroy).size(), 1u);
}

TEST_F(Messages, RegisteredMessagesKeepTheirNumberAndStayAboveTheLayersOwn) {
  std::uint32_t a = registerWindowMessage("torvane-test-alpha");
  std::uint32_t b = registerWindowMessage("torvane-test-beta");
  EXPECT_GE(a, FirstRegisteredMessage);
  EXPECT_LE(a, LastRegisteredMessage);
  EXPECT_GT(a, static_cast<std::uint32_t>(WmUser));
  EXPECT_NE(a, b);
  EXPECT_EQ(registerWindowMessage("torvane-test-alpha"), a);
  EXPECT_EQ(registerWindowMessage("TORVANE-TEST-ALPHA"), a) << "names are case-insensitive";
  // 0 is the answer for a name that cannot be registered, and it lies outside the registered
  // range, so callers can test for it.
  EXPECT_EQ(registerWindowMessage(""), 0u);
}

TEST_F(Messages, RegisteredMessageIsDeliveredLikeAnyOther) {
  std::uint32_t custom = registerWindowMessage("torvane-test-delivery");
  postMessage(window, custom, 7, 8);
  ASSERT_TRUE(pumpUntil([&] { return !seenOf(custom).empty(); }));
  EXPECT_EQ(seenOf(custom)[0].wParam, 7u);
}

// The quit is requested between two posts, yet both messages are fetched first: getMessage gives
// 1, 1 and then 0. The last fetch still fills the message, with the exit code 7 in wParam.
TEST_F(Messages, QuitComesAfterTheMessagesAlreadyQueuedAndCarriesItsCode) {
  postMessage(window, WmUser, 0, 0);
  postQuitMessage(7);
  postMessage(window, WmUser + 1, 0, 0);
  Message m;
  ASSERT_EQ(getMessage(m), 1);
  EXPECT_EQ(m.message, WmUser);
  ASSERT_EQ(getMessage(m), 1);
  EXPECT_EQ(m.message, WmUser + 1);
  ASSERT_EQ(getMessage(m), 0);
  EXPECT_EQ(m.message, WmQuit);
  EXPECT_EQ(m.wParam, 7u);
}

TEST_F(Messages, LoopEndsWhenTheWindowIsClosedAndReturnsTheQuitCode) {
  hook = [](Hwnd, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    if (m == WmDestroy) postQuitMessage(3);
    return std::nullopt;
  };
  postMessage(window, WmUser, 0, 0);
  postMessage(window, WmClose, 0, 0);  // defWindowProc destroys the window
  postMessage(window, WmUser + 1, 0, 0);
  EXPECT_EQ(runMessageLoop(), 3);
  EXPECT_FALSE(isWindow(window));
  // WmUser + 1 was queued behind WmClose, so its window was dead by its turn; a fourth entry would
  // mean it had been delivered anyway.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, WmUser);
  EXPECT_EQ(seen[1].message, WmClose);
  EXPECT_EQ(seen[2].message, WmDestroy) << "from defWindowProc(WmClose)";
}

TEST_F(Messages, FetchFailsInsteadOfHangingWhenNothingCanArrive) {
  HangGuard guard;
  Message m;
  // -1 is kept apart from the 0 that reports a quit. With no message, timer or quit pending,
  // runMessageLoop passes the same -1 on to its caller.
  EXPECT_EQ(getMessage(m), -1);
  EXPECT_EQ(runMessageLoop(), -1);
}

TEST_F(Messages, TimerPostsItsIdUntilKilled) {
  ASSERT_TRUE(setTimer(window, 5, 10));
  // Three arrivals from a single setTimer show that the timer repeats until it is killed.
  ASSERT_TRUE(pumpUntil([&] { return seenOf(WmTimer).size() >= 3; }));
  for (const Seen& s : seenOf(WmTimer)) EXPECT_EQ(s.wParam, 5u);
  ASSERT_TRUE(killTimer(window, 5));
  EXPECT_FALSE(killTimer(window, 5));
  seen.clear();
  settle(std::chrono::milliseconds(60));
  EXPECT_TRUE(seenOf(WmTimer).empty());
  EXPECT_FALSE(setTimer(NullWindow, 1, 10));
}

TEST_F(Messages, TimersOfADestroyedWindowStop) {
  Hwnd other = createWindow(ClassName, "other");
  ASSERT_TRUE(setTimer(other, 1, 5));
  destroyWindow(other);
  EXPECT_FALSE(killTimer(other, 1));
  HangGuard guard;
  Message m;
  // A timer that outlived its window would give getMessage something to wait for, and the result
  // would not be -1.
  EXPECT_EQ(getMessage(m), -1) << "no live timer is left to wait for";
}

TEST_F(Messages, WindowTextIsCutToTheBuffer) {
  ASSERT_TRUE(setWindowText(window, "Searching example.org"));
  EXPECT_EQ(windowText(window), "Searching example.org");
  // Filled with 'x' so that the terminator must come from the call. Five bytes hold four
  // characters and the zero, and the returned 4 leaves the zero out.
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(getWindowText(window, small, sizeof small), 4u);
  EXPECT_STREQ(small, "Sear");
  char untouched = 'u';
  // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
  EXPECT_EQ(getWindowText(window, &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'u');
  Hwnd label = createLabel(window, "Item:", 10, 40, 45, 20);
  EXPECT_EQ(windowText(label), "Item:");
  EXPECT_FALSE(setWindowText(NullWindow, "x"));
  EXPECT_EQ(windowText(NullWindow), "");
}

TEST_F(Messages, ClassNameCanBeUsedOnlyOnceUntilUnregistered) {
  EXPECT_FALSE(registerClass(ClassName, &defWindowProc));
  EXPECT_FALSE(registerClass("", &defWindowProc));
  EXPECT_TRUE(unregisterClass(ClassName));
  EXPECT_EQ(createWindow(ClassName, "x"), NullWindow);
  EXPECT_TRUE(registerClass(ClassName, &defWindowProc));
}

TEST_F(Messages, ResetLeavesNoWindowMessageQuitOrClass) {
  Hwnd other = createWindow(ClassName, "other");
  createLabel(other, "label", 0, 0, 10, 10);
  postMessage(other, WmUser, 0, 0);
  postQuitMessage(4);
  resetPlatform();
  EXPECT_FALSE(isWindow(other));
  EXPECT_FALSE(isWindow(window));
  EXPECT_EQ(createWindow(ClassName, "x"), NullWindow) << "classes are forgotten";
  // Drops whatever creation and the reset recorded, so that the last check sees only what is
  // delivered after the reset.
  seen.clear();
  HangGuard guard;
  Message m;
  EXPECT_EQ(getMessage(m), -1) << "neither the message nor the quit is left";
  EXPECT_TRUE(seen.empty());
}

// RecordingWindow is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ClosingSignal : public RecordingWindow, public ::testing::WithParamInterface<int> {};

TEST_P(ClosingSignal, ClosesTheWindowAsAUserWouldAndTheLoopReturns) {
  const int signal = GetParam();
  // The signal's call closes the window, as a user would.
  CallTarget closer;
  // A local copy lets the callback capture the handle itself rather than the fixture object.
  const Hwnd closing = window;
  // Installed before the timers start, because the default action of these signals ends the
  // process. The posted WmClose then takes the usual way: the default handling destroys the
  // window, WmDestroy posts the quit, and the loop returns 9.
  onClosingSignals(closer, [closing] { postMessage(closing, WmClose, 0, 0); });
  hook = [signal](Hwnd w, std::uint32_t m, WParam wp, LParam) -> std::optional<LResult> {
    if (m == WmTimer && wp == 1) std::raise(signal);
    if (m == WmTimer && wp == 2) destroyWindow(w);  // the signal was lost: end the wait
    if (m == WmDestroy) postQuitMessage(9);
    return std::nullopt;
  };
  // The signal is raised while the loop runs, from a timer's handling.
  ASSERT_TRUE(setTimer(window, 1, 5));
  ASSERT_TRUE(setTimer(window, 2, 5000));
  // The fallback timer also ends in WmDestroy and so in 9. What tells the two ways apart is the
  // recorded signal and the single WmClose, which the fallback skips by destroying the window
  // directly.
  EXPECT_EQ(runMessageLoop(), 9);
  EXPECT_EQ(closingSignal(), signal);
  EXPECT_FALSE(isWindow(window));
  EXPECT_EQ(seenOf(WmClose).size(), 1u);
  EXPECT_EQ(seenOf(WmDestroy).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ClosingSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP));

}  // namespace
}  // namespace plat::testing
