/*
 * Ties machine time to the monotonic clock: the first call after a reset only records the pair,
 * and later calls sleep until the matching moment.
 */
#include "machine/core/pacer.h"

#include <time.h>

#include <cerrno>

namespace machine {

namespace {

int64_t wall_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void Pacer::pace(Time now) {
    const int64_t wall = wall_ns();
    if (!started_) {
        started_ = true;
        origin_ = now;
        wall_ns_ = wall;
        return;
    }
    const int64_t due = wall_ns_ + int64_t(to_seconds(now - origin_) * 1e9);
    if (due > wall) {
        timespec ts{time_t(due / 1000000000), long(due % 1000000000)};
        // The wake-up time is absolute, so resuming after a signal does not lengthen the sleep.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {}
    } else if (wall - due > 250000000) {
        // Over 250 ms behind, the pair is taken anew; smaller lags are made up by not sleeping.
        origin_ = now;
        wall_ns_ = wall;
    }
}

}  // namespace machine
