#include "platform/deferred_calls.h"

#include "platform/loop.h"

namespace plat {

void defer(const CallTarget& target, std::function<void()> call) {
  if (target.ended()) return;
  detail::queueCall(target.lifetime(), std::move(call));
}

}  // namespace plat
