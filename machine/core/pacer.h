// Paced runs: sleeps at every retrace until the wall clock catches up with
// machine time, so that the machine runs at the speed of the PC it models.
#pragma once
#include <cstdint>

#include "machine/time.h"

namespace machine {

class Pacer {
public:
    void reset() { started_ = false; }
    // Deadlines are absolute, so the long-run rate is exact; a machine far
    // behind (the host was busy) starts afresh instead of racing to catch up.
    void pace(Time now);

private:
    bool started_ = false;
    Time origin_ = 0;  // machine time that `wall_ns_` stands for
    int64_t wall_ns_ = 0;
};

}  // namespace machine
