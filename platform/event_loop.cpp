#include "platform/event_loop.h"

#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>

#include "platform/loop.h"
#include "platform/window.h"

namespace plat {
namespace detail {

uv_loop_t* loop() { return uv_default_loop(); }

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = retryEintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace detail

namespace {

constexpr int ClosingSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct SignalWatch {
  uv_signal_t handles[std::size(ClosingSignals)] = {};
  bool initialised = false;
  bool watching = false;
  // The call for an owner that has not ended.
  std::weak_ptr<const void> owner;
  std::function<void()> call;
  int last = 0;
};

SignalWatch& signals() {
  static SignalWatch watch;
  return watch;
}

void onSignal(uv_signal_t*, int signum) {
  SignalWatch& w = signals();
  w.last = signum;
  if (w.call && !w.owner.expired()) {
    detail::queueCall(w.owner, w.call);
    return;
  }
  // No owner left to tell: the signal must still be able to end us.
  for (uv_signal_t& h : w.handles) uv_signal_stop(&h);
  w.watching = false;
  std::raise(signum);
}

void watchSignals() {
  SignalWatch& w = signals();
  if (w.watching) return;
  w.watching = true;
  for (std::size_t i = 0; i < std::size(ClosingSignals); ++i) {
    if (!w.initialised) {
      uv_signal_init(detail::loop(), &w.handles[i]);
      // Waiting for a signal alone must not keep getMessage from seeing
      // that nothing else can ever arrive.
      uv_unref(reinterpret_cast<uv_handle_t*>(&w.handles[i]));
    }
    uv_signal_start(&w.handles[i], onSignal, ClosingSignals[i]);
  }
  w.initialised = true;
}

}  // namespace

void onClosingSignals(const CallTarget& owner, std::function<void()> call) {
  signals().owner = owner.lifetime();
  signals().call = std::move(call);
  watchSignals();
}

int closingSignal() { return signals().last; }

int runLoop() { return runMessageLoop(); }

void stopLoop(int code) { postQuitMessage(code); }

}  // namespace plat
