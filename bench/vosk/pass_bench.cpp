// One pass of the test program's frame loop, run by the engine on the
// machine after a real start-up (timer interrupts included), against the
// same memory work done directly: a 64512-byte copy and the quadrilateral's
// spans stored into a host buffer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "vosk/control/control.h"
#include "vosk/display/screen.h"
#include "vosk/platform/platform.h"
#include "vosk/testpic/testpic.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPasses = 2000;
constexpr int kRuns = 9;

// Keeps the compiler from dropping or merging stores to `p`.
inline void touch(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// One vertical run of the quadrilateral: its first byte and its length.
struct Span {
    uint32_t start;
    uint32_t rows;
    uint8_t colour;
};

// The quadrilateral as vertical runs, taken from what the renderer draws.
std::vector<Span> quadrilateral_spans() {
    std::vector<uint8_t> buffer(vosk::BACKSCR_SIZE, 0);
    vosk::backscr = buffer.data();
    vosk::draw_texture();
    vosk::backscr = nullptr;
    std::vector<Span> spans;
    for (int x = 0; x < vosk::SCREEN_WIDTH; ++x)
        for (int y = 0; y < vosk::SCREEN_HEIGHT;) {
            const uint8_t c = buffer[y * vosk::SCREEN_WIDTH + x];
            if (!c) {
                ++y;
                continue;
            }
            const int first = y;
            while (y < vosk::SCREEN_HEIGHT && buffer[y * vosk::SCREEN_WIDTH + x] == c) ++y;
            spans.push_back({uint32_t(first * vosk::SCREEN_WIDTH + x), uint32_t(y - first), c});
        }
    return spans;
}

// The raw pass works on buffers made once, before any run of the engine:
// buffers allocated after one may land where a copy between them runs into
// the host's address aliasing, which would time the allocator, not the work.
struct RawBuffers {
    std::vector<uint8_t> back = std::vector<uint8_t>(vosk::BACKSCR_SIZE, 7);
    std::vector<uint8_t> screen = std::vector<uint8_t>(vosk::BACKSCR_SIZE, 0);
};

double raw_pass(const std::vector<Span>& spans, RawBuffers& b) {
    std::vector<uint8_t>& back = b.back;
    std::vector<uint8_t>& screen = b.screen;
    const auto t0 = Clock::now();
    for (int i = 0; i < kPasses; ++i) {
        std::memcpy(screen.data(), back.data(), vosk::SCREEN_BYTES);
        touch(screen.data());
        for (const Span& s : spans) {
            uint8_t* p = back.data() + s.start;
            for (uint32_t n = 0; n < s.rows; ++n, p += vosk::SCREEN_WIDTH) *p = s.colour;
        }
        touch(back.data());
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / kPasses;
}

double engine_pass() {
    machine::Machine m;
    m.boot();
    vosk::platform_attach(&m);
    vosk::reset_state();
    if (vosk::setup() != 0) {
        std::fprintf(stderr, "vosk.pass_vs_raw: start-up failed\n");
        return 0;
    }
    std::vector<uint8_t> picture(vosk::TEXTURE_BYTES);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i);
    vosk::copydest = vosk::backscr;
    vosk::clr_screen();
    vosk::drawtestpic(picture.data());
    const uint64_t frames = m.frames();
    const auto t0 = Clock::now();
    for (int i = 0; i < kPasses; ++i) vosk::testpic_pass();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count() / kPasses;
    if (m.frames() == frames) std::fprintf(stderr, "vosk.pass_vs_raw: no retrace during the passes\n");
    vosk::platform_attach(nullptr);
    return s;
}

}  // namespace

// The two passes taken in turn, raw then engine, kRuns times; the figure is
// the median of the pairs' ratios, so that a slow spell of the host weighs
// on both sides of one pair. The raw pass's spans are taken once, before any
// run of the engine changes the renderer's globals.
int main() {
    const std::vector<Span> spans = quadrilateral_spans();
    RawBuffers buffers;
    std::vector<double> ratios;
    for (int i = 0; i < kRuns; ++i) {
        const double raw = raw_pass(spans, buffers);
        ratios.push_back(engine_pass() / raw);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("figure vosk.pass_vs_raw %.2f x\n", ratios[ratios.size() / 2]);
    return 0;
}
