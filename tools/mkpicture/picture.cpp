// The relief map: a seamless height field from value noise (soft hills plus
// ridged mountain chains), coloured by height band through the palette's
// ramps and lit by a light from the top-left.
//
// Doubles meet only +, -, *, /, sqrt, fabs and floor, all exact or exactly
// rounded in IEEE arithmetic, and fused multiply-adds are switched off for
// this file, so the bytes are the same wherever it is built.
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "vosk/display/gamepal.h"

namespace mkpicture {

namespace {

using vosk::RAMP_SHADES;
namespace ramp = vosk::ramp;

constexpr int N = kSize;

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

uint32_t hash(uint32_t seed, int x, int y) {
    return mix(seed * 0x9E3779B9u ^ mix(uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u));
}

double unit(uint32_t h) { return double(h) / 4294967296.0; }

int wrap(int v, int period) { return ((v % period) + period) % period; }

double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }

// Value noise with `period` lattice cells across the picture, so it wraps
// at the picture's edges; 0 .. 1.
double value_noise(uint32_t seed, int px, int py, int period) {
    const int cell = N / period;
    const int ix = px / cell, iy = py / cell;
    const double fx = fade(double(px % cell) / cell), fy = fade(double(py % cell) / cell);
    auto at = [&](int x, int y) { return unit(hash(seed, wrap(x, period), wrap(y, period))); };
    const double top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
    const double bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
    return top + (bottom - top) * fy;
}

// Rolling hills: five octaves, each half as strong as the one before.
double hills(int x, int y) {
    double sum = 0, amplitude = 1, norm = 0;
    for (int octave = 0, period = 4; octave < 5; ++octave, period *= 2) {
        sum += amplitude * value_noise(101 + octave, x, y, period);
        norm += amplitude;
        amplitude *= 0.5;
    }
    return sum / norm;
}

// Mountain chains: the creases of value noise, sharpened and stacked.
double ridges(int x, int y) {
    double sum = 0, amplitude = 1, norm = 0;
    for (int octave = 0, period = 4; octave < 4; ++octave, period *= 2) {
        const double crease = 1 - std::fabs(2 * value_noise(211 + octave, x, y, period) - 1);
        sum += amplitude * crease * crease;
        norm += amplitude;
        amplitude *= 0.45;
    }
    return sum / norm;
}

// 4 x 4 ordered dither, -0.5 .. 0.5, to soften the steps between bands.
double dither(int x, int y) {
    static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return (bayer[y & 3][x & 3] + 0.5) / 16 - 0.5;
}

// Height bands by share of the picture, lowest first: what lies below each
// upper bound of `rank` (the share of the picture that is lower).
struct Band {
    double upper;
    int ramp;
};
constexpr double kSea = 0.30;
constexpr Band kBands[] = {
    {0.34, ramp::sand},   {0.52, ramp::grass}, {0.66, ramp::forest}, {0.74, ramp::meadow},
    {0.81, ramp::tundra}, {0.88, ramp::earth}, {0.96, ramp::rock},   {2.00, ramp::snow},
};

}  // namespace

std::vector<uint8_t> make_testmap() {
    // Heights.
    std::vector<double> height(N * N);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const double h = hills(x, y);
            // Mountains rise where the hills are already high.
            const double lift = std::clamp((h - 0.45) * 4, 0.0, 1.0);
            height[y * N + x] = h + 0.55 * lift * ridges(x, y);
        }

    // Rank of each height: the share of the picture lying lower.
    std::vector<int> order(N * N);
    for (int i = 0; i < N * N; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return height[a] < height[b]; });
    std::vector<double> rank(N * N);
    for (int i = 0; i < N * N; ++i) rank[order[i]] = double(i) / (N * N);
    const double sea_level = height[order[int(kSea * N * N)]];

    // Light from the top-left, 40 degrees or so above the horizon.
    const double lx = -1, ly = -1, lz = 1.2;
    const double llen = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double relief = 90;  // height units to pixels: the slopes' steepness

    auto surface = [&](int x, int y) { return std::max(height[wrap(y, N) * N + wrap(x, N)], sea_level); };

    std::vector<uint8_t> picture(N * N);
    for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
            const int i = y * N + x;
            const double r = rank[i];
            if (r < kSea) {
                // Water: by depth, deep to shallow, unshaded.
                const double level = r / kSea * ramp::water_levels + dither(x, y);
                picture[i] = uint8_t(ramp::water + std::clamp(int(std::floor(level)), 0, ramp::water_levels - 1));
                continue;
            }
            const double dx = (surface(x + 1, y) - surface(x - 1, y)) * relief / 2;
            const double dy = (surface(x, y + 1) - surface(x, y - 1)) * relief / 2;
            const double nlen = std::sqrt(dx * dx + dy * dy + 1);
            const double light = (-dx * lx - dy * ly + lz) / (nlen * llen);
            double shade = (light - 0.2) / 0.8 * (RAMP_SHADES - 1) + dither(x, y);
            // A rougher canopy in the forest.
            const uint32_t grain = hash(307, x, y);
            const double jitter = unit(grain) * 0.02 - 0.01;
            int band = 0;
            while (r + jitter >= kBands[band].upper) ++band;
            if (kBands[band].ramp == ramp::forest) shade += double(grain & 1) - 0.5;
            const int level = std::clamp(int(std::floor(shade + 0.5)), 0, RAMP_SHADES - 1);
            picture[i] = uint8_t(kBands[band].ramp + level);
        }
    return picture;
}

}  // namespace mkpicture
