// Text modes on the screen: cells drawn through the font ROM and the
// attribute controller, blinking and the cursor; the BIOS teletype and
// DOS's console output landing in text memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/devices/font_rom.h"
#include "machine/devices/text_mode.h"
#include "machine/firmware/video_bios.h"
#include "machine_test.h"

namespace machine {
namespace {

constexpr int kW = 720, kH = 400;

// Mode 3 as the BIOS sets it, with an empty screen of its own.
struct Screen {
    VgaRegisters regs = VideoBios::find_mode(3)->regs;
    uint8_t text[0x8000] = {};
    Frame f;

    Screen() {
        for (size_t i = 0; i < sizeof text; i += 2) {
            text[i] = ' ';
            text[i + 1] = 0x07;
        }
    }
    void put(int row, int col, uint8_t ch, uint8_t attr) {
        text[(row * 80 + col) * 2] = ch;
        text[(row * 80 + col) * 2 + 1] = attr;
    }
    void draw(uint64_t frame) {
        f.width = kW;
        f.height = kH;
        f.pixels.assign(size_t(kW) * kH, 0xEE);
        render_text(regs, 0xFF, text, frame, f);
    }
    uint8_t at(int x, int y) const { return f.pixels[size_t(y) * kW + size_t(x)]; }
    // The cell's 9 x 16 pixels as foreground bits (bit 8 the ninth column).
    std::vector<uint16_t> cell(int row, int col, uint8_t fore) const {
        std::vector<uint16_t> rows;
        for (int y = 0; y < 16; ++y) {
            uint16_t bits = 0;
            for (int x = 0; x < 9; ++x)
                if (at(col * 9 + x, row * 16 + y) == fore) bits |= uint16_t(1 << (8 - x));
            rows.push_back(bits);
        }
        return rows;
    }
};

std::vector<uint16_t> glyph(uint8_t ch, bool ninth_repeats) {
    std::vector<uint16_t> rows;
    for (int y = 0; y < 16; ++y) {
        const uint16_t bits = uint16_t(kFontRom[ch][y] << 1);
        rows.push_back(uint16_t(bits | (ninth_repeats && (bits & 2) ? 1 : 0)));
    }
    return rows;
}

TEST(TextMode, CellsTakeTheirGlyphAndColoursThroughThePalette) {
    Screen s;
    s.regs.crtc[0x0A] |= 0x20;  // no cursor
    s.put(0, 0, 'A', 0x1E);     // yellow on blue
    s.put(0, 1, 0xC4, 0x1E);    // a line-drawing character
    s.put(0, 2, 0xB0, 0x1E);    // a shade: no line-drawing ninth column
    s.draw(0);
    // Attribute colours through the palette registers: 0Eh is 3Eh, 01h is 01h.
    const uint8_t fore = 0x3E, back = 0x01;
    EXPECT_EQ(s.at(8, 0), back);
    EXPECT_EQ(s.cell(0, 0, fore), glyph('A', false));
    EXPECT_EQ(s.cell(0, 1, fore), glyph(0xC4, true));
    EXPECT_EQ(s.cell(0, 2, fore), glyph(0xB0, false));
    // Untouched cells: light grey on black, blank.
    EXPECT_EQ(s.cell(1, 0, 0x07), std::vector<uint16_t>(16, 0));
    EXPECT_EQ(s.at(9 * 5, 20), 0x00);

    // Without line graphics the ninth column is always background.
    s.regs.ac[0x10] &= uint8_t(~0x04);
    s.draw(0);
    EXPECT_EQ(s.cell(0, 1, fore), glyph(0xC4, false));
}

TEST(TextMode, BlinkingOrBrightBackgroundAsTheModeControlSays) {
    Screen s;
    s.regs.crtc[0x0A] |= 0x20;
    s.put(3, 3, 'X', 0xCF);  // bit 7 set, background 4 (+8), foreground 15
    const std::vector<uint16_t> x = glyph('X', false);
    // Blinking: background red (04h), the character shown for 16 frames
    // and hidden for 16.
    for (uint64_t frame : {0, 15, 32}) {
        s.draw(frame);
        EXPECT_EQ(s.at(3 * 9 + 8, 3 * 16), 0x04) << frame;
        EXPECT_EQ(s.cell(3, 3, 0x3F), x) << frame;
    }
    for (uint64_t frame : {16, 31}) {
        s.draw(frame);
        EXPECT_EQ(s.cell(3, 3, 0x3F), std::vector<uint16_t>(16, 0)) << frame;
    }
    // Bright background: 0Ch (light red, palette 3Ch), never blinking.
    s.regs.ac[0x10] &= uint8_t(~0x08);
    s.draw(16);
    EXPECT_EQ(s.at(3 * 9 + 8, 3 * 16), 0x3C);
    EXPECT_EQ(s.cell(3, 3, 0x3F), x);
}

TEST(TextMode, TheCursorIsWhereTheCrtcSaysAndBlinks) {
    Screen s;
    const uint16_t at = 2 * 80 + 5;
    s.regs.crtc[0x0E] = uint8_t(at >> 8);
    s.regs.crtc[0x0F] = uint8_t(at);
    s.draw(0);
    // Mode 3's cursor: rows 13 and 14 of the cell, all nine columns.
    std::vector<uint16_t> line(16, 0);
    line[13] = line[14] = 0x1FF;
    EXPECT_EQ(s.cell(2, 5, 0x07), line);
    EXPECT_EQ(s.cell(2, 4, 0x07), std::vector<uint16_t>(16, 0));
    s.draw(8);  // the off half of its 16 frames
    EXPECT_EQ(s.cell(2, 5, 0x07), std::vector<uint16_t>(16, 0));
    s.regs.crtc[0x0A] |= 0x20;  // switched off
    s.draw(0);
    EXPECT_EQ(s.cell(2, 5, 0x07), std::vector<uint16_t>(16, 0));
    // A start address moves the screen and the cursor's cell with it.
    s.regs.crtc[0x0A] &= uint8_t(~0x20);
    s.regs.crtc[0x0D] = 80;  // one row down
    s.put(1, 0, 'Q', 0x07);
    s.draw(0);
    EXPECT_EQ(s.cell(0, 0, 0x07), glyph('Q', false));
    EXPECT_EQ(s.cell(1, 5, 0x07), line);
}

class Console : public test::MachineTest {
protected:
    std::string row(int r) {
        const uint8_t* t = m().ptr(0xB8000 + uint32_t(r) * 160, 160);
        std::string s;
        for (int c = 0; c < 80; ++c) s += char(t[c * 2]);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    uint16_t crtc_cursor() {
        m().out(0x3D4, 0x0E);
        const uint8_t hi = m().in(0x3D5);
        m().out(0x3D4, 0x0F);
        return uint16_t(hi << 8 | m().in(0x3D5));
    }
    Regs bios(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        Regs r;
        r.eax = ax;
        r.ebx = bx;
        r.ecx = cx;
        r.edx = dx;
        m().int86(0x10, r);
        return r;
    }
};

TEST_F(Console, DosOutputLandsOnTheScreenAndOnStdout) {
    testing::internal::CaptureStdout();
    const char text[] = "Error: x\r\n\tSize:\t960\r";
    ASSERT_TRUE(m().dos_write(1, text, uint32_t(std::strlen(text))).ok);
    ASSERT_TRUE(m().dos_write(1, "\nend", 4).ok);  // the line end split across two writes
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: x\n\tSize:\t960\nend");
    EXPECT_EQ(row(0), "Error: x");
    // Tabs go to the next column that is a multiple of 8.
    EXPECT_EQ(row(1), "        Size:   960");
    EXPECT_EQ(row(2), "end");
    EXPECT_EQ(crtc_cursor(), 2 * 80 + 3);
    const Regs r = bios(0x0300);
    EXPECT_EQ(r.dh(), 2);
    EXPECT_EQ(r.dl(), 3);
}

TEST_F(Console, TeletypeWrapsAndScrollsAtTheBottom) {
    for (int i = 0; i < 25; ++i) {
        const std::string line = "line " + std::to_string(i) + (i < 24 ? "\r\n" : "");
        for (char c : line) bios(uint16_t(0x0E00 | uint8_t(c)));
    }
    EXPECT_EQ(row(0), "line 0");
    EXPECT_EQ(row(24), "line 24");
    bios(0x0E0D);
    bios(0x0E0A);  // one more line: the screen moves up
    EXPECT_EQ(row(0), "line 1");
    EXPECT_EQ(row(23), "line 24");
    EXPECT_EQ(row(24), "");
    EXPECT_EQ(m().ptr(0xB8000 + 24 * 160 + 1)[0], 0x07);
    // Scrolling by 0 lines clears the window (here the whole screen).
    bios(0x0600, 0x0700, 0, 0x184F);
    EXPECT_EQ(row(0), "");
    // A full row wraps to the next; backspace steps back.
    bios(0x0200, 0, 0, uint16_t(10 << 8 | 78));
    for (char c : std::string("abc")) bios(uint16_t(0x0E00 | uint8_t(c)));
    EXPECT_EQ(row(10).substr(78), "ab");
    EXPECT_EQ(row(11), "c");
    bios(0x0E08);
    EXPECT_EQ(crtc_cursor(), 11 * 80);
    // Bell draws nothing.
    bios(0x0E07);
    EXPECT_EQ(row(11), "c");
}

}  // namespace
}  // namespace machine
