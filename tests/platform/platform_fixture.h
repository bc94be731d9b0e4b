// A window whose procedure records every message, and a pump that runs the
// real message loop until a condition holds or a deadline passes, so that a
// broken notification fails a test instead of hanging it.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include <map>
#include <memory>
#include <utility>

#include "platform/deferred_calls.h"
#include "platform/lookup.h"
#include "platform/socket_notify.h"
#include "platform/window.h"

namespace plat::testing {

// The platform tells a socket's or a lookup's owner by a typed call; these
// tests watch what it tells as messages to a window, in the order told: one
// relay per window and message posts each call there, the event's code in
// the low 16 bits of lParam and its error in the high ones. A window's
// relays end with it, as an owner that has gone.
class MessageRelay final : public SocketHandler, public LookupHandler {
 public:
  MessageRelay(Hwnd window, std::uint32_t message) : window_(window), message_(message) {}
  void socketReadable(Socket s) override { post(s, FdRead, 0); }
  void socketWritable(Socket s) override { post(s, FdWrite, 0); }
  void socketAccepted(Socket s) override { post(s, FdAccept, 0); }
  void socketConnected(Socket s, int error) override { post(s, FdConnect, error); }
  void socketClosed(Socket s, int error) override { post(s, FdClose, error); }
  void lookupDone(TaskHandle task, unsigned error) override {
    postMessage(window_, message_, task,
                makeSelectLParam(error == 0 ? static_cast<unsigned>(sizeof(HostEntry)) : 0u, error));
  }
  CallTarget life;

 private:
  void post(Socket s, unsigned code, int error) {
    postMessage(window_, message_, static_cast<WParam>(s), makeSelectLParam(code, static_cast<unsigned>(error)));
  }
  Hwnd window_;
  std::uint32_t message_;
};

inline std::map<std::pair<Hwnd, std::uint32_t>, std::unique_ptr<MessageRelay>>& relays() {
  static std::map<std::pair<Hwnd, std::uint32_t>, std::unique_ptr<MessageRelay>> all;
  return all;
}

inline MessageRelay& relayFor(Hwnd window, std::uint32_t message) {
  auto& relay = relays()[{window, message}];
  if (!relay) relay = std::make_unique<MessageRelay>(window, message);
  return *relay;
}

inline void endRelaysOf(Hwnd window) {
  for (auto it = relays().begin(); it != relays().end();) {
    it = it->first.first == window ? relays().erase(it) : std::next(it);
  }
}

// A socket's events as `message` to `window`; message 0 and mask 0 stop
// them. A window that is not there takes none: SocketError.
inline int asyncSelect(Socket s, Hwnd window, std::uint32_t message, long mask) {
  if (message == 0 && mask == 0) return unwatchSocket(s);
  if (!isWindow(window)) {
    if (unwatchSocket(s) == SocketError) return SocketError;
    setLastError(EINVAL);
    return SocketError;
  }
  MessageRelay& relay = relayFor(window, message);
  return watchSocket(s, relay, relay.life, mask);
}

// A lookup's end as `message` to `window`: wParam the task, lParam the error
// and, on success, sizeof(HostEntry).
inline TaskHandle asyncGetHostByName(Hwnd window, std::uint32_t message, const char* name, HostEntry* out) {
  if (!isWindow(window)) return 0;
  MessageRelay& relay = relayFor(window, message);
  return lookUpName(relay, relay.life, name, out);
}

inline TaskHandle asyncGetHostByAddr(Hwnd window, std::uint32_t message, std::uint32_t addressNetOrder,
                                     HostEntry* out) {
  if (!isWindow(window)) return 0;
  MessageRelay& relay = relayFor(window, message);
  return lookUpAddress(relay, relay.life, NetAddress::ipv4(addressNetOrder, 0), out);
}

// For a test that waits in getMessage with no timer of its own (to see it
// return -1): if the wait never ends, the process is ended with a message
// instead of hanging the run.
class HangGuard {
 public:
  explicit HangGuard(std::chrono::seconds limit = std::chrono::seconds(20))
      : watcher_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fputs("HangGuard: getMessage never returned\n", stderr);
            std::abort();
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    watcher_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

struct Seen {
  Hwnd window;
  std::uint32_t message;
  WParam wParam;
  LParam lParam;
};

class RecordingWindow : public ::testing::Test {
 protected:
  static constexpr char ClassName[] = "RecordingClass";
  // Keeps getMessage from blocking longer than this while a test waits.
  static constexpr std::uintptr_t WatchdogTimer = 0xD06;
  static constexpr unsigned WatchdogMs = 20;

  // Runs inside the procedure before the message is recorded; its result,
  // when set, is the procedure's result.
  std::function<std::optional<LResult>(Hwnd, std::uint32_t, WParam, LParam)> hook;
  std::vector<Seen> seen;
  Hwnd window = NullWindow;
  Hwnd watchdog = NullWindow;
  std::vector<Hwnd> created;  // every window of ClassName, destroyed at the end

  void SetUp() override {
    current = this;
    // The watchdog lives in a window of its own so that a test may destroy
    // the recording window and still wait with a deadline.
    ASSERT_TRUE(registerClass("WatchdogClass", &defWindowProc));
    watchdog = createWindow("WatchdogClass", "watchdog");
    ASSERT_NE(watchdog, NullWindow);
    ASSERT_TRUE(registerClass(ClassName, &RecordingWindow::proc));
    window = createWindow(ClassName, "test");
    ASSERT_NE(window, NullWindow);
    seen.clear();
  }
  // Only what this fixture made goes: other suites may keep windows of their own.
  void TearDown() override {
    for (Hwnd w : created) destroyWindow(w);
    destroyWindow(watchdog);
    unregisterClass(ClassName);
    unregisterClass("WatchdogClass");
    current = nullptr;
  }

  // Dispatches messages until `done` holds; false at the deadline or when
  // the loop has nothing left to wait for.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    setTimer(watchdog, WatchdogTimer, WatchdogMs);
    bool ok = false;
    while (!(ok = done()) && std::chrono::steady_clock::now() < deadline) {
      Message m;
      if (getMessage(m) != 1) break;
      dispatchMessage(m);
    }
    killTimer(watchdog, WatchdogTimer);
    return ok;
  }
  // Runs the loop for a while so that anything pending can arrive.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(150)) {
    pumpUntil([] { return false; }, time);
  }

  std::vector<Seen> seenOf(std::uint32_t message) const {
    std::vector<Seen> out;
    for (const Seen& s : seen)
      if (s.message == message) out.push_back(s);
    return out;
  }

 private:
  static inline RecordingWindow* current = nullptr;
  static LResult proc(Hwnd w, std::uint32_t m, WParam wp, LParam lp) {
    if (m == WmDestroy) endRelaysOf(w);
    RecordingWindow* self = current;
    if (self == nullptr) return defWindowProc(w, m, wp, lp);
    if (m == WmCreate) self->created.push_back(w);
    std::optional<LResult> result;
    if (self->hook) result = self->hook(w, m, wp, lp);
    self->seen.push_back(Seen{w, m, wp, lp});
    if (result) return *result;
    return defWindowProc(w, m, wp, lp);
  }
};

}  // namespace plat::testing
