// Display modes: the 288 x 224 mode and its timing, the video state saved
// and given back through the BIOS, the whole-screen clear and copy, and the
// palette requests.
#include <cstring>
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
    // The 480-line timing: 525 lines of 800 dots.
    EXPECT_NEAR(frame_rate(), 59.94, 0.6);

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
