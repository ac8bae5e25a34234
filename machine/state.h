// What the machine shows of itself to the exit report and to tests.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/regs.h"

namespace machine {

// What the exit report reads of the machine.
struct State {
    std::vector<FarPtr> pm_vectors;  // 256
    std::vector<FarPtr> rm_vectors;  // 256 (segment:offset)
    uint8_t pit_mode = 0;
    uint32_t pit_count = 0;  // reload value, 65536 for a count of 0
    uint8_t video_mode = 0;
    std::vector<uint8_t> video_registers;  // misc, sequencer, CRTC (cursor location 0), graphics, attribute
    std::vector<uint8_t> dac;              // 768
};

struct InterruptCount {
    uint64_t protected_mode = 0, real_mode = 0;
};

}  // namespace machine
