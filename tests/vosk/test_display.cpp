// Display modes: the 288 x 224 mode and its timing, the video state saved
// and given back through the BIOS, the whole-screen clear and copy, and the
// palette requests.
#include <cstring>
#include <utility>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using vosk_test::EngineFixture;

class Display : public EngineFixture {
protected:
    // Retraces a second, counted over `seconds` of machine time.
    double frame_rate(int seconds = 2) {
        run_frames(1);
        const uint64_t first = m().frames();
        const machine::Time start = m().now();
        run_for(machine::clocks(uint64_t(machine::kPitHz) * seconds));
        return double(m().frames() - first) / machine::to_seconds(m().now() - start);
    }
    // The mean time from one retrace to the next, in timer clocks.
    double frame_period(int frames = 10) {
        std::vector<machine::Time> at;
        every_frame([&at](machine::Machine& mm, uint64_t) { at.push_back(mm.now()); });
        run_frames(uint64_t(frames) + 1);
        scheduler().clear();
        return double(at.back() - at.front()) / double(at.size() - 1) / double(machine::kOneClock);
    }
    uint8_t crtc(uint8_t index) {
        outp(0x3D4, index);
        return inp(0x3D5);
    }
    machine::Frame picture() {
        machine::Frame f;
        m().capture(f);
        return f;
    }
};

TEST_F(Display, ExtScreenMakes288x224AtTheRateOfItsRegisters) {
    set_display(0x13);
    machine::Frame f = picture();
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 200);
    // 25.175 MHz over 800 dots a line and 449 lines.
    EXPECT_NEAR(frame_rate(), 70.09, 0.6);

    ext_screen();
    f = picture();
    EXPECT_EQ(f.width, 288);
    EXPECT_EQ(f.height, 224);
    EXPECT_FALSE(f.text_mode);
    // Every register the mode sets, as it reads back; 11h has the write
    // protection of 00h-07h cleared again.
    EXPECT_EQ(inp(0x3CC), 0xE3);
    const std::pair<uint8_t, uint8_t> registers[] = {
        {0x00, 0x5F}, {0x01, 0x47}, {0x02, 0x48}, {0x03, 0x82}, {0x04, 0x50}, {0x05, 0x80}, {0x06, 0x0D}, {0x07, 0x3E},
        {0x09, 0x41}, {0x10, 0xEA}, {0x11, 0x2C}, {0x12, 0xBF}, {0x13, 0x24}, {0x15, 0xE7}, {0x16, 0x06}};
    for (auto [index, value] : registers) EXPECT_EQ(crtc(index), value) << "CRTC " << int(index);
    // Vertical total 20Dh: 527 lines of 800 dots at 25.175 MHz, 59.713 Hz.
    EXPECT_NEAR(frame_period(), 527.0 * 800 / 25.175e6 * machine::kPitHz, 0.5);

    // The screen is linear from 0xA0000, 288 bytes a row.
    uint8_t* screen = linear_ptr(VGA_LINEAR);
    std::memset(screen, 0, SCREEN_BYTES);
    screen[5 * SCREEN_WIDTH + 7] = 42;
    screen[SCREEN_BYTES - 1] = 43;
    f = picture();
    EXPECT_EQ(f.pixels[5 * 288 + 7], 42);
    EXPECT_EQ(f.pixels[288 * 224 - 1], 43);
}

TEST_F(Display, SavedStateComesBackThroughTheBios) {
    // Two chunks before: the state's chunk is the third entry.
    ASSERT_NE(getmem(100), nullptr);
    ASSERT_NE(getmem(200), nullptr);
    Regs size;
    size.set_ax(0x1C00);
    size.set_cx(7);
    int386(0x10, size);

    get_dispmode();
    EXPECT_EQ(display_mode, 3);
    get_dispinfo();
    save_display();
    EXPECT_EQ(dispinfo_membase, 2);
    ASSERT_EQ(memlumps, 3);
    EXPECT_EQ(memdata[2].size, uint32_t(size.bx()) * 64);
    EXPECT_GT(memdata[2].size, 0u);

    set_display(0x13);
    ext_screen();
    outp(0x3C8, 7);
    for (int i = 0; i < 3; ++i) outp(0x3C9, 63);
    ASSERT_NE(m().state().dac, m().boot_state().dac);

    // As the exit gives the display back: the state, then the mode.
    restore_display();
    set_display(display_mode);
    const machine::State now = m().state();
    const machine::State& boot = m().boot_state();
    EXPECT_EQ(now.video_mode, boot.video_mode);
    EXPECT_EQ(now.video_registers, boot.video_registers);
    EXPECT_EQ(now.dac, boot.dac);
    machine::Frame f;
    m().capture(f);
    EXPECT_TRUE(f.text_mode);
}

TEST_F(Display, ClearAndCopyMoveThePictureAndNothingAfterIt) {
    backscr = static_cast<uint8_t*>(getmem(BACKSCR_SIZE));
    ASSERT_NE(backscr, nullptr);
    std::memset(backscr, 0xAA, BACKSCR_SIZE);
    copydest = backscr;
    clr_screen();
    for (uint32_t i = 0; i < BACKSCR_SIZE; ++i) ASSERT_EQ(backscr[i], i < SCREEN_BYTES ? 0 : 0xAA) << i;

    for (uint32_t i = 0; i < BACKSCR_SIZE; ++i) backscr[i] = uint8_t(i * 31 + (i >> 9));
    uint8_t* screen = linear_ptr(VGA_LINEAR);
    std::memset(screen, 0x33, 0x10000);
    copysource = backscr;
    copydest = screen;
    dump_screen();
    for (uint32_t i = 0; i < 0x10000; ++i) ASSERT_EQ(screen[i], i < SCREEN_BYTES ? backscr[i] : 0x33) << i;
}

TEST_F(Display, PaletteRequestsFadeOverTheNextFrames) {
    set_display(0x13);
    ext_screen();
    handler(1, HAND_TIMER);
    init_vbl();
    run_frames(2);
    const std::vector<uint8_t> palette(game_palette, game_palette + 768);

    set_palette();  // returns at once
    EXPECT_NE(dac(), palette);
    run_frames(4);
    EXPECT_EQ(dac(), palette);

    wipe_palette();
    run_frames(4);
    EXPECT_EQ(dac(), std::vector<uint8_t>(768, 0));
}

}  // namespace
