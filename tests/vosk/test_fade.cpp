// Palette fades, observed at the DAC frame by frame.
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;
using Palette = std::vector<uint8_t>;

Palette flat(uint8_t level) { return Palette(768, level); }
Palette first_half(const Palette& p) { return Palette(p.begin(), p.begin() + 384); }
Palette second_half(const Palette& p) { return Palette(p.begin() + 384, p.end()); }

class Fade : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        start_timer();
    }
    void start_timer() {
        handler(1, HAND_TIMER);
        init_vbl();
        vosk::sync();
    }
    // One frame interrupt, its fade step included (sync returns after the
    // handler that set the flag has returned).
    void frame() { vosk::sync(); }
    // Frame interrupts until the fade is over; how many it took.
    int frames_to_end(int limit = 1000) {
        int n = 0;
        while (rd16(toddata, fade_count) != 0 && n < limit) {
            frame();
            ++n;
        }
        return n;
    }
    uint16_t pal(int component) const { return rd16(toddata, fade_pal + 2 * component); }
};

TEST_F(Fade, OneStepRunsAsTwoOverThreeFrames) {
    Palette target(768);
    for (int j = 0; j < 768; ++j) target[j] = uint8_t((j * 7) % 64);
    const Palette before = dac();
    fade_to_pal(1, target.data());

    frame();  // the first half moves; nothing written yet
    EXPECT_EQ(dac(), before);
    frame();
    EXPECT_EQ(first_half(dac()), first_half(target));
    EXPECT_EQ(second_half(dac()), second_half(before));
    frame();
    EXPECT_EQ(dac(), target);
    EXPECT_EQ(rd16(toddata, fade_count), 0);

    // Over: later frames write nothing to the DAC.
    setcol(33);
    frame();
    frame();
    EXPECT_EQ(dac()[0], 33);
    EXPECT_EQ(pal(0) >> 8, target[0]);
}

struct LevelCase {
    const char* name;
    uint8_t from, to;
    int steps;
    uint8_t ends_at;
    int frames;  // frame interrupts from the request to the end
};

const LevelCase kLevelCases[] = {
    {"0 to 63 in 10 steps falls short by the truncation", 0, 63, 10, 62, 11},
    {"63 to 0 in 10 steps reaches 0", 63, 0, 10, 0, 11},
    {"an odd count runs as the next even one and lands on the target", 0, 63, 3, 63, 5},
    {"odd count going down", 63, 0, 7, 0, 9},
    {"exact division", 0, 40, 8, 40, 9},
    {"no change", 21, 21, 6, 21, 7},
};

TEST_F(Fade, LevelsReachedAndFramesTaken) {
    for (const LevelCase& c : kLevelCases) {
        SCOPED_TRACE(c.name);
        boot({});
        start_timer();
        // Two steps are exact: the start level, with no fraction.
        fade_to_col(2, c.from * 0x010101u);
        frames_to_end();
        ASSERT_EQ(dac(), flat(c.from));

        fade_to_pal(c.steps, flat(c.to).data());
        EXPECT_EQ(frames_to_end(), c.frames);
        // Both halves end alike: neither overshoots.
        EXPECT_EQ(dac(), flat(c.ends_at));
    }
}

TEST_F(Fade, StepCounts) {
    struct Case {
        int steps, count;
    };
    for (const Case& c : {Case{1, 2}, Case{0, 2}, Case{-5, 2}, Case{2, 2}, Case{3, 4}, Case{10, 10}, Case{32767, 32766},
                          Case{70000, 32766}}) {
        SCOPED_TRACE(c.steps);
        fade_to_pal(c.steps, flat(10).data());
        EXPECT_EQ(rd16(toddata, fade_count), c.count);
    }
}

TEST_F(Fade, ToOneColourTurnsAll256WithinThreeFrames) {
    fade_to_col(1, 0x3F2010);
    for (int i = 0; i < 3; ++i) frame();
    Palette expected;
    for (int i = 0; i < 256; ++i) expected.insert(expected.end(), {63, 32, 16});
    EXPECT_EQ(dac(), expected);

    fade_to_col(1, 0);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(dac(), flat(0));
}

// A new request stops the running fade where it stands; the fractions
// reached go on into the next fade.
TEST_F(Fade, NewRequestStartsFromTheLevelsReached) {
    fade_to_pal(10, flat(63).data());
    for (int i = 0; i < 3; ++i) frame();
    // First half updated twice by 3224, the second once.
    EXPECT_EQ(pal(0), 6448);
    EXPECT_EQ(pal(767), 3224);

    fade_to_pal(2, flat(0).data());
    EXPECT_EQ(toddata[fade_from + 0], 25);
    EXPECT_EQ(toddata[fade_from + 767], 12);
    frames_to_end();
    EXPECT_EQ(dac(), flat(0));
    EXPECT_EQ(pal(0), 6448 - 6400);
    EXPECT_EQ(pal(767), 3224 - 3072);
}

// A request made when the second half is due next still starts with the
// first: its first write, two frames on, is colours 0 to 127.
TEST_F(Fade, ANewRequestStartsWithTheFirstHalf) {
    fade_to_pal(10, flat(63).data());
    frame();
    frame();  // the first half written: the second is due next
    ASSERT_EQ(toddata[fade_half], 0xFF);
    const Palette before = dac();

    fade_to_pal(2, flat(20).data());
    frame();
    EXPECT_EQ(dac(), before);
    frame();
    EXPECT_EQ(first_half(dac()), first_half(flat(20)));
    EXPECT_EQ(second_half(dac()), second_half(before));
    frame();
    EXPECT_EQ(dac(), flat(20));
}

TEST_F(Fade, LevelsAboveTheDacsSixBitsAreTakenAsTheDacTakesThem) {
    fade_to_pal(2, flat(64 + 5).data());
    frames_to_end();
    EXPECT_EQ(dac(), flat(5));
    EXPECT_EQ(pal(0) >> 8, 5);
}

TEST_F(Fade, WaitFadeReturnsAtOnceWhenIdleAndAtTheEndOtherwise) {
    const uint32_t ticks0 = rd32(toddata, tod_ticks);
    wait_fade();
    EXPECT_EQ(rd32(toddata, tod_ticks), ticks0);

    fade_to_pal(6, flat(30).data());
    wait_fade();
    EXPECT_EQ(rd32(toddata, tod_ticks) - ticks0, 7u);
    EXPECT_EQ(dac(), flat(30));
}

TEST_F(Fade, SetcolWritesColourZeroOutsideTheFade) {
    const uint16_t before = pal(0);
    setcol(42);
    const Palette now = dac();
    EXPECT_EQ(now[0], 42);
    EXPECT_EQ(now[1], 42);
    EXPECT_EQ(now[2], 42);
    EXPECT_EQ(pal(0), before);
}

}  // namespace
