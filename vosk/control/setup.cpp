// Start-up: brings the machine into the state the program runs in.
#include "vosk/control/control.h"
#include "vosk/display/print.h"
#include "vosk/display/screen.h"
#include "vosk/input/input.h"
#include "vosk/interrupts/handlers.h"
#include "vosk/interrupts/misc.h"
#include "vosk/platform/platform.h"
#include "vosk/services/memory.h"

namespace vosk {

namespace {

void text_to(u8* screen) {
    txt_screen = screen;
    txt_col = 1;
}

}  // namespace

int setup() {
    // The display as it was, for the exit to give back, then the game's mode.
    get_dispmode();
    get_dispinfo();
    save_display();
    set_display(0x13);
    ext_screen();

    text_to(linear_ptr(VGA_LINEAR));
    txt_linewid = SCREEN_WIDTH;
    txt_linewid8 = 8 * SCREEN_WIDTH;

    mouse_buttons = init_mouse();
    if (mouse_buttons == 0) return ERR_NO_MOUSE;

    handler(1, HAND_BREAK);
    handler(1, HAND_CRITICAL);
    handler(1, HAND_KEYBOARD);
    handler(1, HAND_TIMER);
    init_vbl();

    backscr = static_cast<u8*>(getmem(BACKSCR_SIZE));
    if (backscr == nullptr) getout(ERR_NO_MEMORY);
    copydest = backscr;
    clr_screen();
    set_palette();

    text_to(backscr);
    calibrate_joysticks();
    return 0;
}

}  // namespace vosk
