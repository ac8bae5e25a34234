// Machine time: PIT clocks (1,193,182 Hz) in 48.16 fixed point.
#pragma once
#include <cstdint>

namespace machine {

using Time = uint64_t;
constexpr uint32_t kPitHz = 1193182;
constexpr Time kOneClock = Time(1) << 16;
constexpr Time kNever = ~Time(0);
inline constexpr Time clocks(uint64_t n) { return n << 16; }
inline constexpr double to_seconds(Time t) { return double(t) / 65536.0 / kPitHz; }
// Microseconds as machine time, split so that no product can overflow.
inline constexpr Time micros(uint64_t us) {
    constexpr uint64_t per_second = uint64_t(kPitHz) << 16;
    return us / 1000000 * per_second + us % 1000000 * per_second / 1000000;
}

}  // namespace machine
