// A repeating timer whose ticks reach its owner as deferred calls. Ticks
// coalesce: while one waits in the queue, the next is not queued, so a slow
// handler is never handed a backlog. Stopped when it goes.
#pragma once
#include <functional>
#include <memory>

#include "platform/deferred_calls.h"

namespace plat {

class Timer {
 public:
  Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer();

  // Calls `tick` every `milliseconds` from now on, replacing an earlier start.
  bool start(unsigned milliseconds, std::function<void()> tick);
  void stop();

 private:
  struct Clock;
  std::unique_ptr<Clock> clock_;
  CallTarget ticks_;
};

}  // namespace plat
