#include "platform/timer.h"

#include <algorithm>
#include <cstdint>

#include "platform/loop.h"

namespace plat {

// Lives until libuv has closed its handle, which may be after the Timer.
struct Timer::Clock {
  uv_timer_t handle = {};
  bool initialised = false;
  bool queued = false;  // a tick waits in the queue
  std::function<void()> tick;
  std::weak_ptr<const void> owner;
  // Outlives the handle's callbacks: a tick queued before a stop finds it.
  std::shared_ptr<bool> queuedFlag = std::make_shared<bool>(false);
};

Timer::Timer() : clock_(std::make_unique<Clock>()) {}

Timer::~Timer() {
  stop();
  if (clock_->initialised) {
    Clock* raw = clock_.get();
    detail::closeOwned(std::move(clock_), reinterpret_cast<uv_handle_t*>(&raw->handle));
  }
}

bool Timer::start(unsigned milliseconds, std::function<void()> tick) {
  Clock& c = *clock_;
  if (!c.initialised) {
    if (uv_timer_init(detail::loop(), &c.handle) != 0) return false;
    c.initialised = true;
    c.handle.data = &c;
  }
  c.tick = std::move(tick);
  c.owner = ticks_.lifetime();
  const std::uint64_t period = std::max(1u, milliseconds);
  uv_timer_start(
      &c.handle,
      [](uv_timer_t* handle) {
        auto* clock = static_cast<Clock*>(handle->data);
        std::shared_ptr<bool> queued = clock->queuedFlag;
        if (*queued) return;
        *queued = true;
        detail::queueCall(clock->owner, [clock, queued] {
          *queued = false;
          clock->tick();
        });
      },
      period, period);
  return true;
}

void Timer::stop() {
  if (clock_ && clock_->initialised) uv_timer_stop(&clock_->handle);
  // Ticks already queued are dropped.
  ticks_.renew();
  if (clock_) *clock_->queuedFlag = false;
}

}  // namespace plat
