#include "platform/random_number.h"

#include <sys/random.h>

#include <chrono>

namespace plat {

std::uint32_t randomBelow(std::uint32_t bound) {
  if (bound == 0) return 0;
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    // Early in boot the pool may not be ready: the clock still differs per run.
    value = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return value % bound;
}

}  // namespace plat
