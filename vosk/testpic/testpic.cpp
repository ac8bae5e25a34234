// The test program: loads the picture, puts it into the back buffer, and
// then copies the back buffer to the screen and draws the quadrilateral
// into it, pass after pass, until Esc is held down.
#include "vosk/testpic/testpic.h"

#include <cstring>

#include "vosk/control/control.h"
#include "vosk/display/screen.h"
#include "vosk/include/basics.h"
#include "vosk/include/hardware.h"
#include "vosk/interrupts/interrup.h"
#include "vosk/interrupts/palette.h"
#include "vosk/platform/platform.h"
#include "vosk/services/disk.h"

namespace vosk {

u8* texture = nullptr;

void drawtestpic(const u8* texture, u32 length) {
    u8* dest = backscr + TEXTURE_COLUMN;
    for (u32 at = 0; at < TEXTURE_BYTES; at += TEXTURE_SIZE, dest += SCREEN_WIDTH) {
        if (at + TEXTURE_SIZE <= length) {
            rep_movsd(dest, texture + at, TEXTURE_SIZE / 4);
            continue;
        }
        // The file ended before this row: what it lacks shows colour 0.
        const u32 have = at < length ? length - at : 0;
        if (have) std::memcpy(dest, texture + at, have);
        std::memset(dest + have, 0, TEXTURE_SIZE - have);
    }
}

void testpic_pass() {
    copysource = backscr;
    copydest = linear_ptr(VGA_LINEAR);
    dump_screen();
    init_screen();
    draw_texture();
    clear_keyb();
}

void my_main() {
    texture = install(TESTMAP_NAME);
    if (texture == INSTALL_NO_MEMORY) getout(ERR_NO_MEMORY);
    wait_fade();
    fade_to_pal(1, game_palette);
    // An Esc still held from the calibration screen must not end the test.
    if (keydata) wr8(keydata, key_state + SCAN_ESC, 0);
    copydest = backscr;
    clr_screen();
    drawtestpic(texture, u32(install_length));
    while (!esc_down()) testpic_pass();
}

}  // namespace vosk
