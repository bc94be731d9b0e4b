// The deferred calls every event travels by: they keep the order of the one
// queue (posted messages included), never run inside the caller, and die
// with their target; a timer's ticks coalesce and stop with it; sockets and
// lookups reach their handler typed, and not once its owner has ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/deferred_calls.h"
#include "platform/lookup.h"
#include "platform/socket_notify.h"
#include "platform/timer.h"
#include "platform_fixture.h"
#include "support/unique_fd.h"

namespace plat::testing {
namespace {

using DeferredCalls = RecordingWindow;

// Traces one queue: the first call, message 1 and the second call are queued in that order. The
// nested call is queued only while the first one runs, so it lands behind the second and comes out
// last.
TEST_F(DeferredCalls, KeepTheQueuesOrderWithMessagesAndRunOnlyFromTheLoop) {
  std::vector<std::string> order;
  CallTarget target;
  // Returning nullopt leaves the message to be recorded and handled by default; the hook only
  // notes where it falls among the calls.
  hook = [&](Hwnd, std::uint32_t m, WParam w, LParam) -> std::optional<LResult> {
    if (m == WmUser) order.push_back("message " + std::to_string(w));
    return std::nullopt;
  };
  defer(target, [&] {
    order.push_back("first call");
    // Queued behind what is queued now, not run here.
    defer(target, [&] { order.push_back("nested call"); });
    order.push_back("first call ends");
  });
  // Posted between two deferred calls, so a separate queue for either kind would show as a
  // different order.
  ASSERT_TRUE(postMessage(window, WmUser, 1, 0));
  defer(target, [&] { order.push_back("second call"); });
  EXPECT_TRUE(order.empty()) << "a deferred call ran inside its caller";
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 5; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first call", "first call ends", "message 1", "second call",
                                             "nested call"}));
}

// Each call adds its own power of ten, so the sum names the calls that ran: 10000 means only the
// one deferred after renew().
TEST_F(DeferredCalls, AreDroppedOnceTheirTargetEndsOrGoes) {
  int ran = 0;
  auto gone = std::make_unique<CallTarget>();
  CallTarget ending;
  CallTarget renewed;
  CallTarget living;
  defer(*gone, [&] { ran += 1; });
  defer(ending, [&] { ran += 10; });
  defer(renewed, [&] { ran += 100; });
  gone.reset();
  ending.end();
  // Renewing drops what was queued before it, yet the target takes calls again, unlike one that
  // was ended.
  renewed.renew();
  defer(ending, [&] { ran += 1000; });    // an ended target takes no new call either
  defer(renewed, [&] { ran += 10000; });  // a renewed one does
  // The marker is queued last on a living target. Since calls run in order, every earlier one has
  // been run or dropped once it is set, and no fixed wait is needed.
  bool marker = false;
  defer(living, [&] { marker = true; });
  ASSERT_TRUE(pumpUntil([&] { return marker; }));
  EXPECT_EQ(ran, 10000);
}

TEST_F(DeferredCalls, TimerTicksCoalesceAndStopWithTheTimer) {
  int ticks = 0;
  {
    Timer timer;
    ASSERT_TRUE(timer.start(5, [&] { ++ticks; }));
    // Wait without taking anything from the queue: ticks due meanwhile
    // become one.
    ::usleep(60 * 1000);
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 1; }));
    EXPECT_EQ(ticks, 1);
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; }));
    timer.stop();
    // Read after stop() with no pumping in between. The 60 ms that follow span about twelve
    // periods of 5 ms, time enough for a stray tick to show.
    const int stoppedAt = ticks;
    settle(std::chrono::milliseconds(60));
    EXPECT_EQ(ticks, stoppedAt);
    // The same timer can be started again with another callback; one tick of it adds 100 and meets
    // the condition below.
    ASSERT_TRUE(timer.start(5, [&] { ticks += 100; }));
    ASSERT_TRUE(pumpUntil([&] { return ticks >= stoppedAt + 100; }));
  }
  // The timer was still running when its scope closed, so here its destructor must do the
  // stopping. The counter outlives it and would show a late tick.
  const int goneAt = ticks;
  settle(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks, goneAt) << "a tick came after the timer went";
}

// The events of one real loopback connection, as its handler hears them.
class Heard final : public SocketHandler {
 public:
  void socketReadable(Socket) override { events.push_back("readable"); }
  void socketWritable(Socket) override { events.push_back("writable"); }
  void socketAccepted(Socket) override { events.push_back("accepted"); }
  // The error goes into the text, so comparing the strings checks the event's kind, its order and
  // its error at once.
  void socketConnected(Socket, int error) override { events.push_back("connected " + std::to_string(error)); }
  void socketClosed(Socket, int error) override { events.push_back("closed " + std::to_string(error)); }
  std::vector<std::string> events;
  CallTarget life;
};

TEST_F(DeferredCalls, SocketEventsReachTheHandlerTypedUntilItsOwnerEnds) {
  fixture::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The port stays 0, so the system picks a free one; getsockname below reads it back for the
  // connect.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t length = sizeof at;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&at), &length);

  Heard heard;
  const Socket s = openStreamSocket();
  ASSERT_NE(s, InvalidSocket);
  // Watching starts before the connect, so its outcome cannot come before there is a handler for
  // it.
  ASSERT_EQ(watchSocket(s, heard, heard.life, FdRead | FdWrite | FdConnect | FdClose), 0);
  NetAddress to = NetAddress::ipv4(at.sin_addr.s_addr, ntohs(at.sin_port));
  // The connect does not wait: it reports ErrWouldBlock, and the real outcome arrives later as the
  // connected event.
  ASSERT_EQ(sockConnect(s, to), SocketError);
  ASSERT_EQ(lastError(), ErrWouldBlock);
  fixture::UniqueFd server(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(pumpUntil([&] { return heard.events.size() >= 2; }));
  EXPECT_EQ(heard.events, (std::vector<std::string>{"connected 0", "writable"}));

  ASSERT_EQ(::send(server.get(), "x", 1, 0), 1);
  ASSERT_TRUE(pumpUntil([&] { return heard.events.size() >= 3; }));
  EXPECT_EQ(heard.events.back(), "readable");
  char byte;
  // The byte is taken before the server end closes, so that no unread data is left when the close
  // is told.
  ASSERT_EQ(sockRecv(s, &byte, 1), 1);
  server.reset();
  ASSERT_TRUE(pumpUntil([&] { return heard.events.size() >= 4; }));
  EXPECT_EQ(heard.events.back(), "closed 0");

  // Its owner ended: a socket still watched tells it nothing more.
  Heard later;
  const Socket t = openStreamSocket();
  ASSERT_EQ(watchSocket(t, later, later.life, FdConnect | FdWrite), 0);
  ASSERT_EQ(sockConnect(t, to), SocketError);
  // Ended after the connect began but before the loop ran again, so the connection's events have
  // had no chance to be delivered.
  later.life.end();
  fixture::UniqueFd second(::accept(listener.get(), nullptr, nullptr));
  // Silence gives no condition to wait for, so the loop simply runs for a set time.
  settle();
  EXPECT_TRUE(later.events.empty());
  closeSocket(s);
  closeSocket(t);
}

class Answer final : public LookupHandler {
 public:
  void lookupDone(TaskHandle task, unsigned failure) override {
    answered = task;
    error = failure;
  }
  // 0 can stand for no answer yet, because a lookup that starts returns a nonzero task.
  TaskHandle answered = 0;
  unsigned error = 0;
  CallTarget life;
};

TEST_F(DeferredCalls, LookupAnswersTheHandlerAndNotAnEndedOwner) {
  Answer answer;
  HostEntry entry;
  const TaskHandle task = lookUpAddress(answer, answer.life, NetAddress::ipv4(htonl(INADDR_LOOPBACK), 0), &entry);
  ASSERT_NE(task, 0u);
  ASSERT_TRUE(pumpUntil([&] { return answer.answered != 0; }));
  EXPECT_EQ(answer.answered, task);
  EXPECT_EQ(answer.error, 0u);
  // A written entry shows a count of 1, which is what gives the 0 expected of the untouched entry
  // below its meaning.
  EXPECT_EQ(entry.addressCount, 1u);

  Answer ended;
  HostEntry untouched;
  ASSERT_NE(lookUpAddress(ended, ended.life, NetAddress::ipv4(htonl(INADDR_LOOPBACK), 0), &untouched), 0u);
  // The owner ends with its lookup already started, so both the call to the handler and the write
  // into the entry must be held back.
  ended.life.end();
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(ended.answered, 0u);
  EXPECT_EQ(untouched.addressCount, 0u) << "the answer was written for an owner that had ended";
  // An owner that has ended starts nothing.
  EXPECT_EQ(lookUpName(ended, ended.life, "localhost", &untouched), 0u);
}

}  // namespace
}  // namespace plat::testing
