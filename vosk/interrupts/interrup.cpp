// The interrupt handlers. Each interrupt has a protected-mode handler, which
// reaches its block through the data pointer, and a real-mode twin, which
// finds the same block from its code segment; both hand the block to one
// body of work. Interrupts are disabled while a handler runs, and its return
// restores the flag as IRET does.
#include "vosk/interrupts/interrup.h"

#include <cstring>

#include "vosk/include/hardware.h"
#include "vosk/interrupts/palette.h"

namespace vosk {

alignas(16) u8 handler_blocks[HANDLER_BLOCKS_SIZE];

u8* keydata = nullptr;
u8* toddata = nullptr;
u8* brkdata = nullptr;
u8* critdata = nullptr;

static_assert(KEY_DATASIZE % 16 == 0 && TOD_DATASIZE % 16 == 0 && CRIT_DATASIZE % 16 == 0);
static_assert(KEY_BLOCKSIZE == 25 * 16 && TOD_BLOCKSIZE == 268 * 16 && BRK_BLOCKSIZE == 1 * 16 &&
              CRIT_BLOCKSIZE == 3 * 16);
static_assert(keys_down < KEY_DATASIZE && vbl_flag < TOD_DATASIZE && crit_record < CRIT_DATASIZE);
static_assert(fade_pal + 2 * PAL_SIZE == fade_skip);

namespace {

// The block of a real-mode twin: its code segment less the data paragraphs.
u8* twin_block(const IntFrame& f, u16 datasize) { return linear_ptr((u32(f.cs) - datasize / 16u) * 16u); }

// ---- Keyboard ---------------------------------------------------------------

void key_work(u8* k) {
    u8 b = inp(KBD_DATA);
    const u8 prefix = k[key_prefix];
    if (prefix != 0) {
        k[key_prefix] = u8(prefix - 1);
        b |= k[key_prefixmask];
    } else if (b >= 0xE0) {
        // E0-EF govern (b & 0Fh) + 1 bytes as they come, F0-FF as releases.
        k[key_prefix] = u8((b & 0x0F) + 1);
        k[key_prefixmask] = u8((b & 0x10) << 3);
        outp(PIC_CMD, PIC_EOI);
        return;
    }

    const u8 code = b & 0x7F;
    const bool down = (b & 0x80) == 0;
    const u8 state = down ? 0xFF : 0x00;
    if (state != k[key_state + code]) {
        s8 n = s8(u8(k[keys_down] + (down ? 1 : -1)));
        if (n < 0) n = 0;
        k[keys_down] = u8(n);
    }
    k[key_state + code] = state;

    if (down) {
        const u16 count = rd16(k, key_count);
        if (count != KEY_QUEUE_SIZE) {
            wr16(k, key_count, u16(count + 1));
            k[last_key] = code;
            const u16 head = rd16(k, key_head) & (KEY_QUEUE_SIZE - 1);
            k[key_buffer + head] = code;
            wr16(k, key_head, u16((head + 1) & (KEY_QUEUE_SIZE - 1)));
        }
    }
    outp(PIC_CMD, PIC_EOI);
}

// ---- Timer ------------------------------------------------------------------

void tod_work(u8* t, IntFrame& f, bool real_mode) {
    wr32(t, tod_ticks, rd32(t, tod_ticks) + 1);

    u16 pos = rd16(t, tod_pos);
    const u16 fading = pos <= 1 ? rd16(t, fade_count) : 0;

    // A list length outside 1..32 is taken as its nearest bound, so that no
    // entry beyond the list is ever read.
    u16 size = rd16(t, tod_size);
    if (size == 0) size = 1;
    if (size > TOD_LIST_MAX) size = TOD_LIST_MAX;

    if (pos >= size) {
        wr16(t, tod_frames, u16(rd16(t, tod_frames) + 1));
        pos = 0;
        while ((inp(INPUT_STATUS_1) & VGA_VRETRACE) == 0) cpu_relax();
        t[vbl_flag] = 0xFF;
    }

    const u16 interval = rd16(t, tod_list + 2u * pos);
    ++pos;
    wr16(t, tod_pos, pos);

    // Writing the command restarts the count: the next interrupt comes one
    // interval from now.
    const u16 reload = u16(interval - 1);
    outp(PIT_CTRL, PIT_CH0_SQUARE);
    outp(PIT_DATA0, u8(reload));
    outp(PIT_DATA0, u8(reload >> 8));

    if (fading != 0) {
        if (real_mode) rm_fade(t);
        else fade(t);
    }

    // Once per pass through the list the frame period goes into the
    // accumulator; each carry out of 16 bits is another 65536 timer clocks,
    // one tick of the BIOS clock, so the previous handler is called then (it
    // sends the end of interrupt itself).
    if (pos == 1) {
        const u32 sum = u32(rd16(t, chain_acc)) + rd16(t, chain_add);
        wr16(t, chain_acc, u16(sum));
        if (sum > 0xFFFF) {
            if (real_mode) chain_rm(rd16(t, old_rm_seg), rd16(t, old_rm_off), f);
            else chain_pm(FarPtr{rd16(t, old_pm_sel), rd32(t, old_pm_off)}, f);
            return;
        }
    }
    outp(PIC_CMD, PIC_EOI);
}

// ---- Ctrl-Break and critical error --------------------------------------------

// Ctrl-Break: acknowledged and otherwise ignored; every register stays as it
// was, so DOS carries on with the interrupted call.
void brk_work(u8*) { outp(PIC_CMD, PIC_EOI); }

// Critical error: DOS's code + 1 into the record, and the call is failed.
void crit_work(u8* c, IntFrame& f) {
    c[crit_record] = u8(f.regs.di() + 1);
    outp(PIC_CMD, PIC_EOI);
    f.regs.set_al(3);
}

}  // namespace

void pm_keyint(IntFrame&) { key_work(keydata); }
void rm_keyint(IntFrame& f) { key_work(twin_block(f, KEY_DATASIZE)); }

void pm_todint(IntFrame& f) { tod_work(toddata, f, false); }
void rm_todint(IntFrame& f) { tod_work(twin_block(f, TOD_DATASIZE), f, true); }

void pm_brkint(IntFrame&) { brk_work(brkdata); }
void rm_brkint(IntFrame& f) { brk_work(twin_block(f, BRK_DATASIZE)); }

void pm_critint(IntFrame& f) { crit_work(critdata, f); }
void rm_critint(IntFrame& f) { crit_work(twin_block(f, CRIT_DATASIZE), f); }

// ---- Key queue -------------------------------------------------------------------

int get_key() {
    u8* k = keydata;
    if (k == nullptr || rd16(k, key_count) == 0) return 0;
    // The slot is taken and the tail advanced before the count drops, so the
    // handler never writes into a slot that is being taken.
    const u16 tail = rd16(k, key_tail) & (KEY_QUEUE_SIZE - 1);
    const int code = k[key_buffer + tail];
    wr16(k, key_tail, u16((tail + 1) & (KEY_QUEUE_SIZE - 1)));
    wr16(k, key_count, u16(rd16(k, key_count) - 1));
    return code;
}

void clear_keyb() {
    while (get_key() != 0) {}
}

bool esc_down() { return keydata && rd8(keydata, key_state + SCAN_ESC) != 0; }

int getbioskey() {
    Regs r;
    r.set_ax(0x0100);
    int386(0x16, r);
    if (r.zf) return 0;
    r = Regs{};
    r.set_ax(0x1000);
    int386(0x16, r);
    // Function 10h gives the scan code in AH for every key, also for the
    // extended ones whose character code is 0; there is no second keystroke
    // to read for them.
    const u8 code = r.ah();
    if (keydata != nullptr) keydata[last_key] = code;
    return code;
}

void reset_interrupts_state() {
    std::memset(handler_blocks, 0, sizeof handler_blocks);
    keydata = toddata = brkdata = critdata = nullptr;
}

}  // namespace vosk
