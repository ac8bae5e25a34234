// Display modes, the saved video state, the 288 x 224 mode, the palette and
// the whole-screen clear and copy.
#include "vosk/display/screen.h"

#include "vosk/control/control.h"
#include "vosk/display/gamepal.h"
#include "vosk/include/hardware.h"
#include "vosk/interrupts/palette.h"
#include "vosk/platform/platform.h"
#include "vosk/services/memory.h"

namespace vosk {

s32 display_mode = -1;
s32 dispinfo_membase = -1;
u8 dispinfo[64];
u8* backscr = nullptr;
u8* copysource = nullptr;
u8* copydest = nullptr;

const u16 scrsetup_data2[8] = {
    0x0D06,  // 06h vertical total (low byte)
    0x3E07,  // 07h overflow
    0x4109,  // 09h maximum scan line: two scan lines a row
    0xEA10,  // 10h vertical retrace start
    0xAC11,  // 11h vertical retrace end; sets the write protection of 00h-07h
    0xBF12,  // 12h vertical display end
    0xE715,  // 15h start vertical blanking
    0x0616,  // 16h end vertical blanking
};

// ---- The palette ------------------------------------------------------------------

namespace {
constexpr GamePalette kGamePalette = make_game_palette();
}  // namespace

const u8 (&game_palette)[768] = kGamePalette.v;

// ---- Video BIOS ---------------------------------------------------------------------

namespace {
constexpr u16 STATE_ALL = 0x0007;  // hardware, BIOS data area, DAC
}

void get_dispmode() {
    Regs r;
    r.set_ax(0x0F00);
    int386(0x10, r);
    display_mode = r.al();
}

void get_dispinfo() {
    Regs r;
    r.set_ax(0x1B00);
    r.set_bx(0x0000);
    r.buf = dispinfo;
    int386(0x10, r);
}

void save_display() {
    Regs r;
    r.set_ax(0x1C00);
    r.set_cx(STATE_ALL);
    int386(0x10, r);
    const u32 size = u32(r.bx()) * 64;
    const s32 index = memlumps;
    void* buffer = getmem(size);
    if (!buffer) getout(ERR_NO_MEMORY);
    dispinfo_membase = index;
    Regs s;
    s.set_ax(0x1C01);
    s.set_cx(STATE_ALL);
    s.buf = buffer;
    int386(0x10, s);
}

void restore_display() {
    if (dispinfo_membase < 0 || dispinfo_membase >= memlumps) return;
    Regs r;
    r.set_ax(0x1C02);
    r.set_cx(STATE_ALL);
    r.buf = linear_ptr(memdata[dispinfo_membase].addr);
    int386(0x10, r);
}

void set_display(s32 mode) {
    Regs r;
    r.set_ax(u16(mode));
    int386(0x10, r);
}

// ---- The 288 x 224 mode -------------------------------------------------------------

namespace {

u8 crtc_read(u8 reg) {
    outp(CRTC_INDEX, reg);
    return inp(CRTC_DATA);
}

void crtc_write(u8 reg, u8 value) {
    outp(CRTC_INDEX, reg);
    outp(CRTC_DATA, value);
}

}  // namespace

int ext_screen() {
    // Bit 7 of the vertical retrace start set before the new timing goes in;
    // the table below then writes the register whole.
    crtc_write(0x10, crtc_read(0x10) | 0x80);
    // 25 MHz dot clock, negative syncs (480 lines), colour addresses, RAM on.
    outp(VGA_MISC_WRITE, 0xE3);
    crtc_write(0x11, crtc_read(0x11) & 0x7F);  // registers 00h-07h writable
    for (u16 word : scrsetup_data2) outpw(CRTC_INDEX, word);
    crtc_write(0x11, crtc_read(0x11) & 0x7F);  // the table's 11h protected them again
    static constexpr u8 horizontal[][2] = {
        {0x00, 0x5F},  // horizontal total
        {0x01, 0x47},  // display end: 72 character clocks, 288 pixels
        {0x02, 0x48},  // start horizontal blanking
        {0x03, 0x82},  // end horizontal blanking
        {0x04, 0x50},  // start horizontal retrace
        {0x05, 0x80},  // end horizontal retrace
        {0x13, 0x24},  // offset: 36 x 8 bytes, 288 bytes a row
    };
    for (const auto& rv : horizontal) crtc_write(rv[0], rv[1]);
    return inp(INPUT_STATUS_1);  // also resets the attribute controller's flip-flop
}

// ---- Palette requests and the whole-screen operations -------------------------------

void set_palette() { fade_to_pal(1, game_palette); }

void wipe_palette() { fade_to_col(1, 0); }

void clr_screen() { rep_stosd(copydest, 0, SCREEN_DWORDS); }

void dump_screen() { rep_movsd(copydest, copysource, SCREEN_DWORDS); }

void reset_display_state() {
    display_mode = -1;
    dispinfo_membase = -1;
    for (u8& b : dispinfo) b = 0;
    backscr = nullptr;
    copysource = nullptr;
    copydest = nullptr;
}

}  // namespace vosk
