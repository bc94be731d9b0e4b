// Numbers no one can guess from the last run: from the system's random
// source, for choices that must differ from run to run (the data port).
#pragma once
#include <cstdint>

namespace plat {

// A number from 0 to bound - 1 (0 for a bound of 0).
std::uint32_t randomBelow(std::uint32_t bound);

}  // namespace plat
