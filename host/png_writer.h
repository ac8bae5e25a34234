// Screenshots: the machine's picture as an 8-bit indexed PNG whose palette
// is the DAC of that frame (6-bit levels widened as (v << 2) | (v >> 4)), so
// the colour indices stay countable.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/frame.h"
#include "output_file.h"

namespace host {

struct PngError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws PngError (an empty frame, libpng failure).
std::vector<uint8_t> encode_png(const machine::Frame& f);
// Writes the picture as write_output_file does. Throws PngError or
// std::runtime_error("PATH: reason").
void write_png(const std::string& path, const machine::Frame& f);

inline uint8_t dac_to_8bit(uint8_t v) {
    v &= 0x3F;
    return uint8_t((v << 2) | (v >> 4));
}

}  // namespace host
