// VGA timing from the registers, input status 1, the CRTC, the attribute
// flip-flop, the DAC ports and the picture.
#include <gtest/gtest.h>

#include "machine_test.h"

namespace machine {
namespace {

class Vga : public test::MachineTest {
protected:
    test::RetraceLog log;
    void SetUp() override {
        MachineTest::SetUp();
        m().set_frame_listener(&log);
    }
    // Mean retrace-to-retrace time over the last frames, in PIT clocks.
    double measured_period(int frames) {
        log.retraces.clear();
        while (log.retraces.size() < size_t(frames) + 1) m().relax();
        return double(log.retraces.back() - log.retraces.front()) / 65536.0 / frames;
    }
};

TEST_F(Vga, Mode13hRunsAt70Hz) {
    test::set_mode(m(), 0x13);
    const double period = measured_period(50);
    EXPECT_NEAR(period, test::frame_clocks(449, 800, 25175000), 0.01);
    EXPECT_NEAR(kPitHz / period, 70.09, 0.01);
}

TEST_F(Vga, TextModeRunsFromTheFasterClockWithNineDotCharacters) {
    const double period = measured_period(20);  // mode 3 from power-on
    EXPECT_NEAR(period, test::frame_clocks(449, 900, 28322000), 0.01);
}

TEST_F(Vga, TheRegistersOfThe288ModeGiveItsOwnRateAndPicture) {
    test::set_mode(m(), 0x13);
    test::ext_screen(m());
    const double period = measured_period(30);
    EXPECT_NEAR(period, test::frame_clocks(527, 800, 25175000), 1.0);
    EXPECT_NEAR(period, 19982, 1.0);
    Frame f;
    m().capture(f);
    EXPECT_EQ(f.width, 288);
    EXPECT_EQ(f.height, 224);
    EXPECT_FALSE(f.text_mode);
}

TEST_F(Vga, RetraceBitLastsTheRetraceLinesAndStartsAtTheEvent) {
    test::set_mode(m(), 0x13);
    while (m().in(0x3DA) & 8) {}
    while (!(m().in(0x3DA) & 8)) m().relax();  // lands on the event itself
    ASSERT_FALSE(log.retraces.empty());
    EXPECT_LT(m().now() - log.retraces.back(), clocks(2));  // one port access after it
    const Time start = m().now();
    while (m().in(0x3DA) & 8) {}
    // Mode 13h: retrace from line 412 to 414, two lines of 800 dots.
    EXPECT_NEAR(to_seconds(m().now() - start), 2 * 800 / 25175000.0, 1.5e-6);
}

TEST_F(Vga, DisplayDisabledBitFollowsBothBlankings) {
    test::set_mode(m(), 0x13);
    int samples = 0, disabled = 0;
    const Time end = m().now() + clocks(uint64_t(test::frame_clocks(449, 800, 25175000)) * 3);
    while (m().now() < end) {
        disabled += m().in(0x3DA) & 1;
        ++samples;
    }
    // Shown: 400 of 449 lines, 640 of 800 dots a line.
    EXPECT_NEAR(double(disabled) / samples, 1.0 - (400.0 * 640) / (449.0 * 800), 0.01);
}

TEST_F(Vga, CrtcProtectionKeepsRegisters0To7ButTheLineCompareBit) {
    test::set_mode(m(), 0x13);  // 11h = 8Eh: protected
    m().outw(0x3D4, 0x1100 | 0x00);
    m().out(0x3D4, 0x00);
    EXPECT_EQ(m().in(0x3D5), 0x5F);
    m().outw(0x3D4, 0x0007);  // overflow: only bit 4 may change
    m().out(0x3D4, 0x07);
    EXPECT_EQ(m().in(0x3D5), 0x1F & ~0x10);
    m().outw(0x3D4, 0x0E11);  // clear the protection
    m().outw(0x3D4, 0x2200);
    m().out(0x3D4, 0x00);
    EXPECT_EQ(m().in(0x3D5), 0x22);
    m().outw(0x3D4, 0x0913);  // above 7 never protected
    m().out(0x3D4, 0x13);
    EXPECT_EQ(m().in(0x3D5), 0x09);
}

TEST_F(Vga, ReadingInputStatusResetsTheAttributeFlipFlop) {
    m().in(0x3DA);
    m().out(0x3C0, 0x31);  // index 11h with the display on
    EXPECT_EQ(m().in(0x3C0), 0x31);
    m().in(0x3DA);  // flip-flop back to index: the next write is an index
    m().out(0x3C0, 0x12);
    EXPECT_EQ(m().in(0x3C0), 0x12);
    m().out(0x3C0, 0x05);  // data for 12h
    EXPECT_EQ(m().in(0x3C1), 0x05);
    // Palette registers take no writes while the display is on.
    m().in(0x3DA);
    m().out(0x3C0, 0x23);
    m().out(0x3C0, 0x3F);
    m().in(0x3DA);
    m().out(0x3C0, 0x03);
    EXPECT_EQ(m().in(0x3C1), 0x03);
}

TEST_F(Vga, DacPortsAdvanceByColourAndKeepSixBits) {
    m().out(0x3C8, 5);
    for (uint8_t v : {1, 2, 3, 4, 5, 0xFF}) m().out(0x3C9, v);
    EXPECT_EQ(m().in(0x3C8), 7);
    EXPECT_EQ(m().in(0x3C7), 0);  // write mode
    m().out(0x3C7, 5);
    EXPECT_EQ(m().in(0x3C7), 3);  // read mode
    for (uint8_t v : {1, 2, 3, 4, 5, 0x3F}) EXPECT_EQ(m().in(0x3C9), v);
    const State s = m().state();
    EXPECT_EQ(s.dac[6 * 3 + 2], 0x3F);
}

// One address register serves reads and writes, as on the chip.
TEST_F(Vga, DacReadsAndWritesShareOneAddress) {
    m().out(0x3C8, 9);
    for (uint8_t v : {10, 20, 30}) m().out(0x3C9, v);
    m().out(0x3C7, 9);
    EXPECT_EQ(m().in(0x3C8), 10);  // fetched for reading: one further
    EXPECT_EQ(m().in(0x3C9), 10);
    // The component counter is shared too: the next write is a green, of
    // colour 10, which takes effect with its blue.
    const uint8_t green = m().state().dac[10 * 3 + 1];
    m().out(0x3C9, 40);
    EXPECT_EQ(m().state().dac[10 * 3 + 1], green);
    m().out(0x3C9, 50);
    EXPECT_EQ(m().in(0x3C8), 11);
    EXPECT_EQ(m().state().dac[10 * 3 + 1], 40);
    EXPECT_EQ(m().state().dac[10 * 3 + 2], 50);
}

TEST_F(Vga, CaptureShowsTheWindowThroughTheGeometryAndPelMask) {
    test::set_mode(m(), 0x13);
    uint8_t* v = m().ptr(0xA0000, 0x10000);
    v[0] = 7;
    v[320 * 2 + 3] = 0xF1;
    m().out(0x3C6, 0x0F);
    Frame f;
    m().capture(f);
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.height, 200);
    EXPECT_EQ(f.pixels[0], 7);
    EXPECT_EQ(f.pixels[320 * 2 + 3], 0x01);
    EXPECT_EQ(f.dac[1 * 3 + 2], 42);  // default palette: colour 1 is blue
    test::set_mode(m(), 0x03);
    m().capture(f);
    EXPECT_TRUE(f.text_mode);
    EXPECT_EQ(f.width, 720);
    EXPECT_EQ(f.height, 400);
}

TEST_F(Vga, ListenerHearsEveryRetraceAndModeChanges) {
    run_for(clocks(uint64_t(kPitHz) / 7));  // about ten frames of mode 3
    ASSERT_FALSE(log.numbers.empty());
    for (size_t i = 0; i < log.numbers.size(); ++i) EXPECT_EQ(log.numbers[i], i + 1);
    EXPECT_EQ(m().frames(), log.numbers.back());
    test::set_mode(m(), 0x13);
    EXPECT_EQ(log.mode_changes, 1);
}

TEST_F(Vga, PausesAlwaysFindAnEvent) {
    // Even with the timer stopped the retraces keep a pause short.
    m().out(0x43, 0x36);  // stopped until a count comes
    const Time t0 = m().now();
    m().relax();
    EXPECT_LT(m().now() - t0, clocks(20000));
}

}  // namespace
}  // namespace machine
