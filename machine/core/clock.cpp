/*
 * Converts the CPU speed to the clock's fixed-point step per cycle.
 */
#include "machine/core/clock.h"

#include <cmath>
#include <stdexcept>

namespace machine {

Clock::Clock(double cpu_mhz) {
    // Written negated so that NaN throws too.
    if (!(cpu_mhz >= 1.0 && cpu_mhz <= 10000.0)) throw std::invalid_argument("cpu_mhz must lie between 1 and 10000");
    per_cycle_ = uint64_t(std::llround(double(kPitHz) * 4294967296.0 / (cpu_mhz * 1e6)));
}

}  // namespace machine
