#include "machine/firmware/mouse.h"

#include <gtest/gtest.h>

namespace machine {
namespace {

Regs call(MouseDriver& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.eax = 0xABCD0000u | ax;
    r.ebx = 0x12340000u | bx;
    r.ecx = cx;
    r.edx = dx;
    m.int33(r);
    return r;
}

// What the engine sets up: 0..574 across, 0..223 down, sensitivity 25/25,
// double speed above 50.
void engine_setup(MouseDriver& m) {
    call(m, 0x00);
    call(m, 0x1C, 0);
    call(m, 0x07, 0, 0, 574);
    call(m, 0x08, 0, 0, 223);
    call(m, 0x1A, 25, 25, 50);
}

TEST(Mouse, ResetAnswersAndRestoresTheDefaults) {
    for (uint16_t buttons : {2, 3}) {
        MouseDriver m(buttons);
        engine_setup(m);
        m.motion(-40, 30);
        const Regs r = call(m, 0x00);
        EXPECT_EQ(r.ax(), 0xFFFF);
        EXPECT_EQ(r.bx(), buttons);
        EXPECT_EQ(r.eax >> 16, 0xABCDu) << "only the 16-bit registers change";
        EXPECT_EQ(r.ebx >> 16, 0x1234u);
        // Centre of 0..639 x 0..199, sensitivity back to one unit a mickey.
        const Regs p = call(m, 0x03);
        EXPECT_EQ(p.cx(), 320);
        EXPECT_EQ(p.dx(), 100);
        m.motion(40, 5);
        EXPECT_EQ(m.x(), 360);
        EXPECT_EQ(m.y(), 105);
        m.motion(50, 1000);
        EXPECT_EQ(m.x(), 460) << "doubled above the default threshold";
        EXPECT_EQ(m.y(), 199);
    }
}

TEST(Mouse, PositionAndButtons) {
    MouseDriver m(3);
    m.button(0, true);
    m.button(2, true);
    Regs r = call(m, 0x03);
    EXPECT_EQ(r.bx(), 0b101);
    EXPECT_EQ(r.cx(), m.x());
    EXPECT_EQ(r.dx(), m.y());
    m.button(0, false);
    m.button(1, true);
    m.button(7, true);  // no such button: ignored
    EXPECT_EQ(call(m, 0x03).bx(), 0b110);

    MouseDriver two(2);
    two.button(2, true);
    two.button(1, true);
    EXPECT_EQ(call(two, 0x03).bx(), 0b010) << "a two-button mouse has no middle button";
}

TEST(Mouse, LimitsClampThePositionAndSwapWhenReversed) {
    MouseDriver m(3);
    call(m, 0x07, 0, 400, 100);  // min > max: swapped
    call(m, 0x08, 0, 50, 20);
    EXPECT_EQ(m.x(), 320);
    EXPECT_EQ(m.y(), 50) << "moved into the new limits";
    m.motion(-1000, -1000);
    EXPECT_EQ(m.x(), 100);
    EXPECT_EQ(m.y(), 20);
    m.motion(1000, 1000);
    EXPECT_EQ(m.x(), 400);
    EXPECT_EQ(m.y(), 50);
    call(m, 0x07, 0, uint16_t(-10), 10);  // limits are signed
    EXPECT_EQ(m.x(), 10);
    m.motion(-1000, 0);
    EXPECT_EQ(int16_t(call(m, 0x03).cx()), -10);
}

TEST(Mouse, EngineSetupReachesBothEdgesExactly) {
    MouseDriver m(3);
    engine_setup(m);
    m.motion(5000, 5000);
    EXPECT_EQ(call(m, 0x03).cx(), 574);
    EXPECT_EQ(call(m, 0x03).dx(), 223);
    m.motion(-5000, -5000);
    EXPECT_EQ(call(m, 0x03).cx(), 0);
    EXPECT_EQ(call(m, 0x03).dx(), 0);
}

TEST(Mouse, SensitivityScalesLinearly) {
    struct Case {
        uint16_t sensitivity;
        int units;  // for 20 mickeys, below the double-speed threshold
    } cases[] = {{50, 20}, {25, 10}, {100, 40}, {10, 4}, {0, 0}, {200, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        MouseDriver m(3);
        call(m, 0x1A, c.sensitivity, c.sensitivity, 100);
        m.motion(20, -20);
        EXPECT_EQ(m.x(), 320 + c.units);
        EXPECT_EQ(m.y(), 100 - c.units);
    }
}

TEST(Mouse, MotionAboveTheThresholdInOneReportIsDoubled) {
    MouseDriver m(3);
    call(m, 0x07, 0, 0, 10000);
    call(m, 0x1A, 50, 50, 30);
    m.motion(30, 0);
    EXPECT_EQ(m.x(), 320 + 30);
    m.motion(31, 2);  // either axis over the threshold doubles both
    EXPECT_EQ(m.x(), 350 + 62);
    EXPECT_EQ(m.y(), 100 + 4);
    m.motion(-31, 0);
    EXPECT_EQ(m.x(), 412 - 62);
}

TEST(Mouse, SlowMotionIsNotLost) {
    MouseDriver m(3);
    engine_setup(m);  // sensitivity 25: two mickeys a unit
    const int x0 = m.x();
    for (int i = 0; i < 9; ++i) m.motion(1, 0);
    EXPECT_EQ(m.x(), x0 + 4);
    m.motion(1, 0);
    EXPECT_EQ(m.x(), x0 + 5);
    for (int i = 0; i < 10; ++i) {
        m.motion(1, 0);
        m.motion(-1, 0);
    }
    EXPECT_EQ(m.x(), x0 + 5) << "back and forth does not drift";
    call(m, 0x1A, 10, 10, 50);  // five mickeys a unit
    for (int i = 0; i < 5; ++i) m.motion(-1, 0);
    EXPECT_EQ(m.x(), x0 + 4);
}

TEST(Mouse, UnknownFunctionsLeaveTheRegistersAlone) {
    MouseDriver m(3);
    for (uint16_t ax : {0x0001, 0x0004, 0x001C, 0x0021, 0x1234}) {
        Regs r;
        r.eax = ax;
        r.ebx = 0x11111111;
        r.ecx = 0x22222222;
        r.edx = 0x33333333;
        r.cf = true;
        m.int33(r);
        EXPECT_EQ(r.eax, ax);
        EXPECT_EQ(r.ebx, 0x11111111u);
        EXPECT_EQ(r.ecx, 0x22222222u);
        EXPECT_EQ(r.edx, 0x33333333u);
        EXPECT_TRUE(r.cf);
    }
    EXPECT_EQ(m.x(), 320);
}

}  // namespace
}  // namespace machine
