// The contents of game_palette: smooth colour ramps, dark to light, that the
// test picture is painted with, and the entries that the program fixes (0
// near black, 1 and 255 white, 20 and 100 the quadrilateral's colours).
// Built at compile time, so the picture's generator can share it.
#pragma once

#include <cstddef>

#include "vosk/include/typedefs.h"

namespace vosk {

// Each shaded ramp holds RAMP_SHADES entries, lit by a light from the
// top-left: shade 0 faces away from it, shade 15 straight at it.
inline constexpr int RAMP_SHADES = 16;
namespace ramp {
inline constexpr int grey = 2;  // 14 neutral greys (2..15)
inline constexpr int grey_levels = 14;
inline constexpr int earth = 16;  // bare soil of the highlands; 20 is its 5th shade
inline constexpr int water = 32;  // 32 depths, deep (32) to shallow (63), unshaded
inline constexpr int water_levels = 32;
inline constexpr int sand = 64;
inline constexpr int grass = 80;
inline constexpr int rock = 96;  // 100 is its 5th shade
inline constexpr int forest = 112;
inline constexpr int snow = 128;
inline constexpr int meadow = 144;    // dry grass of the foothills
inline constexpr int tundra = 160;    // alpine scrub
inline constexpr int spectrum = 176;  // 176..254: a hue wheel, not in the picture
}  // namespace ramp

struct GamePalette {
    u8 v[768];
};

namespace palette_detail {

struct Rgb {
    int r, g, b;
};

// At step `at` of a ramp the colour is `c`.
struct Anchor {
    int at;
    Rgb c;
};

constexpr void put(GamePalette& p, int index, Rgb c) {
    p.v[3 * index] = u8(c.r);
    p.v[3 * index + 1] = u8(c.g);
    p.v[3 * index + 2] = u8(c.b);
}

// a + (b - a) * num / den, rounded to the nearest level.
constexpr int lerp(int a, int b, int num, int den) {
    return a + ((b - a) * 2 * num + (b >= a ? den : -den)) / (2 * den);
}

// `count` entries from `first`, piecewise linear between the anchors (the
// first anchor at step 0, the last at step count - 1).
template <std::size_t N>
constexpr void ramp_fill(GamePalette& p, int first, int count, const Anchor (&a)[N]) {
    for (int i = 0; i < count; ++i) {
        std::size_t k = 0;
        while (k + 2 < N && i > a[k + 1].at) ++k;
        const Anchor& lo = a[k];
        const Anchor& hi = a[k + 1];
        const int num = i - lo.at, den = hi.at - lo.at;
        put(p, first + i,
            {lerp(lo.c.r, hi.c.r, num, den), lerp(lo.c.g, hi.c.g, num, den), lerp(lo.c.b, hi.c.b, num, den)});
    }
}

// A fully saturated hue wheel at the highest level, `count` entries.
constexpr void hue_wheel(GamePalette& p, int first, int count) {
    for (int i = 0; i < count; ++i) {
        const int h = i * 6 * 63 / count;  // six sectors of 63 steps
        const int f = h % 63;
        Rgb c{};
        switch (h / 63) {
        case 0: c = {63, f, 0}; break;
        case 1: c = {63 - f, 63, 0}; break;
        case 2: c = {0, 63, f}; break;
        case 3: c = {0, 63 - f, 63}; break;
        case 4: c = {f, 0, 63}; break;
        default: c = {63, 0, 63 - f}; break;
        }
        put(p, first + i, c);
    }
}

}  // namespace palette_detail

constexpr GamePalette make_game_palette() {
    using namespace palette_detail;
    GamePalette p{};
    constexpr int last = RAMP_SHADES - 1;
    put(p, 0, {1, 0, 1});
    put(p, 1, {63, 63, 63});
    ramp_fill(p, ramp::grey, ramp::grey_levels, {Anchor{0, {4, 4, 4}}, Anchor{13, {58, 58, 58}}});
    ramp_fill(p, ramp::earth, RAMP_SHADES, {Anchor{0, {3, 2, 1}}, Anchor{4, {11, 9, 4}}, Anchor{last, {46, 37, 22}}});
    ramp_fill(p, ramp::water, ramp::water_levels,
              {Anchor{0, {1, 3, 12}}, Anchor{20, {4, 14, 30}}, Anchor{31, {16, 38, 46}}});
    ramp_fill(p, ramp::sand, RAMP_SHADES, {Anchor{0, {20, 16, 8}}, Anchor{last, {60, 54, 38}}});
    ramp_fill(p, ramp::grass, RAMP_SHADES, {Anchor{0, {5, 12, 3}}, Anchor{last, {30, 50, 16}}});
    ramp_fill(p, ramp::rock, RAMP_SHADES,
              {Anchor{0, {12, 11, 17}}, Anchor{4, {28, 26, 36}}, Anchor{last, {56, 55, 60}}});
    ramp_fill(p, ramp::forest, RAMP_SHADES, {Anchor{0, {2, 7, 3}}, Anchor{last, {18, 36, 14}}});
    ramp_fill(p, ramp::snow, RAMP_SHADES, {Anchor{0, {30, 32, 40}}, Anchor{last, {63, 63, 63}}});
    ramp_fill(p, ramp::meadow, RAMP_SHADES, {Anchor{0, {14, 14, 4}}, Anchor{last, {50, 48, 22}}});
    ramp_fill(p, ramp::tundra, RAMP_SHADES, {Anchor{0, {12, 13, 9}}, Anchor{last, {42, 46, 34}}});
    hue_wheel(p, ramp::spectrum, 255 - ramp::spectrum);
    put(p, 255, {63, 63, 63});
    return p;
}

namespace palette_detail {
constexpr GamePalette kCheck = make_game_palette();
constexpr bool entry_is(int i, int r, int g, int b) {
    return kCheck.v[3 * i] == r && kCheck.v[3 * i + 1] == g && kCheck.v[3 * i + 2] == b;
}
static_assert(entry_is(0, 1, 0, 1) && entry_is(1, 63, 63, 63) && entry_is(20, 11, 9, 4) && entry_is(100, 28, 26, 36) &&
              entry_is(255, 63, 63, 63));
static_assert(
    [] {
        for (u8 level : kCheck.v)
            if (level > 63) return false;
        return true;
    }(),
    "DAC levels are 6 bits");
}  // namespace palette_detail

}  // namespace vosk
