// The handler table and its installation in both processor modes.
#include "vosk/interrupts/handlers.h"

#include "vosk/control/control.h"
#include "vosk/include/debug.h"
#include "vosk/interrupts/interrup.h"
#include "vosk/interrupts/misc.h"
#include "vosk/services/memory.h"

namespace vosk {

namespace {

// The constant columns of the table; previous handlers and `done` start at 0.
handler_data initial_entry(u16 vector, u8** dataptr, u8* start, u8* end, void (*init)(), u16 datasize, IntRoutine pm,
                           IntRoutine rm) {
    handler_data h{};
    h.vector = vector;
    h.dataptr = dataptr;
    h.rmhand_start = start;
    h.rmhand_end = end;
    h.init = init;
    h.datasize = datasize;
    h.pm_entry = pm;
    h.rm_entry = rm;
    return h;
}

void initial_table(handler_data (&t)[NUM_HANDLERS]) {
    t[HAND_KEYBOARD] =
        initial_entry(0x09, &keydata, start_keystuff, end_keystuff, nullptr, KEY_DATASIZE, pm_keyint, rm_keyint);
    t[HAND_TIMER] =
        initial_entry(0x08, &toddata, start_todstuff, end_todstuff, start_tod, TOD_DATASIZE, pm_todint, rm_todint);
    t[HAND_BREAK] =
        initial_entry(0x23, &brkdata, start_brkstuff, end_brkstuff, nullptr, BRK_DATASIZE, pm_brkint, rm_brkint);
    t[HAND_CRITICAL] =
        initial_entry(0x24, &critdata, start_critstuff, end_critstuff, nullptr, CRIT_DATASIZE, pm_critint, rm_critint);
}

void install(handler_data& h) {
    if (h.done != 0) return;

    const FarPtr pm = dos_getvect(u8(h.vector));
    h.pm_seg = pm.seg;
    h.pm_off = pm.off;
    dpmi_get_rm_vector(u8(h.vector), h.rm_seg, h.rm_off);

    // The hook works on the image's block, and may read the previous handlers.
    *h.dataptr = h.rmhand_start;
    if (h.init != nullptr) h.init();

    // The code part starts with the twin's real-mode entry.
    const u16 len = u16(h.rmhand_end - h.rmhand_start);
    make_rm_code(h.rmhand_start + h.datasize, u32(len - h.datasize), h.rm_entry);

    const u32 copy_addr = get_dosmem(len);
    if (copy_addr == 0) getout(ERR_NO_BASE_MEMORY);
    u8* copy = linear_ptr(copy_addr);
    rep_movsd(copy, h.rmhand_start, len / 4u);
    *h.dataptr = copy;

    // Protected mode first, then real mode: by then the copy is complete.
    h.pm_handler = pm_code(h.pm_entry);
    dos_setvect(u8(h.vector), h.pm_handler);
    const u32 entry = copy_addr + h.datasize;
    dpmi_set_rm_vector(u8(h.vector), u16(entry >> 4), u16(entry & 15));
    h.done = 1;
    VOSK_TRACE("handler %02Xh installed, block %05X\n", h.vector, copy_addr);
}

void remove(handler_data& h) {
    if (h.done == 0) return;
    h.done = 0;
    dos_setvect(u8(h.vector), FarPtr{h.pm_seg, h.pm_off});
    dpmi_set_rm_vector(u8(h.vector), h.rm_seg, h.rm_off);
    VOSK_TRACE("handler %02Xh removed\n", h.vector);
}

}  // namespace

handler_data handlers[NUM_HANDLERS];

namespace {
const struct TableInImage {
    TableInImage() { initial_table(handlers); }
} table_in_image;
}  // namespace

void handler(int op, int hand_no) {
    if (hand_no < 0 || hand_no >= NUM_HANDLERS) return;
    if (op == 1) install(handlers[hand_no]);
    else remove(handlers[hand_no]);
}

void reset_handlers_state() { initial_table(handlers); }

}  // namespace vosk
