// The picture the CRTC describes, through the DAC: what front ends show.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/time.h"

namespace machine {

struct Frame {
    int width = 0, height = 0;    // e.g. 288 x 224, 320 x 200
    std::vector<uint8_t> pixels;  // width * height colour indices
    uint8_t dac[768] = {};        // 6-bit levels, r g b per colour
    bool text_mode = false;       // a text mode, drawn through the font ROM
    uint64_t frame = 0;           // retrace count since power-on
    Time time = 0;
};

}  // namespace machine
