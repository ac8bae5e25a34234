// The engine's test picture: a shaded relief map, 128 x 128 colour indices
// into the engine's game_palette, seamless at its edges so it tiles.
#pragma once

#include <cstdint>
#include <vector>

namespace mkpicture {

inline constexpr int kSize = 128;

// The picture, row after row, top row first; the same bytes on every run.
std::vector<uint8_t> make_testmap();

}  // namespace mkpicture
