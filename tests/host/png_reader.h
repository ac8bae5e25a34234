// Reads an 8-bit indexed PNG back into indices and palette, for checks of
// pixels and colour counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

struct Indexed {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;   // width * height
    std::vector<uint8_t> palette;  // r g b per entry
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    // Pixels of `colour` inside columns [x0, x1] and rows [y0, y1].
    int count(uint8_t colour, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) const;
};

// Throws std::runtime_error when the file is no 8-bit palette PNG.
Indexed read_indexed_png(const std::string& path);
Indexed decode_indexed_png(const std::vector<uint8_t>& data);

}  // namespace host_test
