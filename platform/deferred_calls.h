// Calls made later, from the loop, in the order they were queued: how every
// socket event, timer tick, lookup answer and signal reaches its owner, and
// how an owner hands an event to itself without re-entering its handler.
// Each call is for a CallTarget; once the target has ended (or is gone) its
// queued calls are dropped, never handled.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

class CallTarget {
 public:
  CallTarget() : alive_(std::make_shared<char>()) {}
  CallTarget(const CallTarget&) = delete;
  CallTarget& operator=(const CallTarget&) = delete;

  // Calls queued for it and any queued later are dropped from now on.
  void end() { alive_.reset(); }
  // Calls queued so far are dropped; later ones are run again.
  void renew() { alive_ = std::make_shared<char>(); }
  bool ended() const { return !alive_; }
  std::weak_ptr<const void> lifetime() const { return alive_; }

 private:
  std::shared_ptr<const char> alive_;
};

// Queues `call` behind everything queued now; it runs from the loop (never
// inside the caller) while `target` has not ended.
void defer(const CallTarget& target, std::function<void()> call);

// How many deferred calls have run so far: a pump that drains the queue
// knows whether a round did anything.
std::uint64_t deferredCallsRun();

}  // namespace plat
