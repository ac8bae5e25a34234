// The frame-synchronised timer seen from the main line: the installation
// hook, arming channel 0, measuring the frame period and waiting for frames.
#include "vosk/interrupts/misc.h"

#include "vosk/include/hardware.h"
#include "vosk/interrupts/handlers.h"
#include "vosk/interrupts/interrup.h"

namespace vosk {

namespace {

void arm_channel0(u16 reload) {
    outp(PIT_CTRL, PIT_CH0_SQUARE);
    outp(PIT_DATA0, u8(reload));
    outp(PIT_DATA0, u8(reload >> 8));
}

}  // namespace

void start_tod() {
    const handler_data& h = handlers[HAND_TIMER];
    u8* t = toddata;
    wr16(t, old_rm_off, h.rm_off);
    wr16(t, old_rm_seg, h.rm_seg);
    wr32(t, old_pm_off, h.pm_off);
    wr16(t, old_pm_sel, h.pm_seg);
    wr16(t, tod_size, 1);
    wr16(t, tod_list, 1);  // reload 0: the full 65536 clocks, the BIOS rate
    init_tod();
}

void init_tod() {
    _disable();
    wr16(toddata, tod_pos, 0);
    arm_channel0(u16(rd16(toddata, tod_list) - 1));
    _enable();
}

void reset_tod() {
    // 0xFFFF, one clock short of the 65536 of a zero count: 18.2068 Hz.
    _disable();
    arm_channel0(0xFFFF);
    _enable();
}

void wait_vblstart() {
    while ((inp(INPUT_STATUS_1) & VGA_VRETRACE) != 0) cpu_relax();
    while ((inp(INPUT_STATUS_1) & VGA_VRETRACE) == 0) cpu_relax();
}

u16 read_timer() {
    outp(PIT_CTRL, PIT_CH0_LATCH);
    const u8 lo = inp(PIT_DATA0);
    const u8 hi = inp(PIT_DATA0);
    return u16(lo | (hi << 8));
}

int calc_vbltimer() {
    if (toddata == nullptr) return 0;
    // Measure from the full count: one interval of 65536 clocks, longer
    // than any frame, so no timer interrupt restarts the count meanwhile.
    wr16(toddata, tod_list, 1);
    wr16(toddata, tod_size, 1);
    // init_tod, with its count written in two halves around a retrace: the
    // control word and the low byte stop channel 0 until the high byte
    // comes, right at the start of the retrace, so the count starts one
    // port access after one retrace begins, as the latch follows the next.
    // A timer interrupt that fell due as the channel was being stopped is
    // taken when interrupts come back on, and the handler re-arms channel 0
    // with a whole count; the high byte below would then go in as the low
    // byte of a count never finished. The handler always moves tod_pos on,
    // so the channel is stopped again until no interrupt came in between
    // (once stopped it raises none).
    do {
        _disable();
        wr16(toddata, tod_pos, 0);
        outp(PIT_CTRL, PIT_CH0_SQUARE);
        outp(PIT_DATA0, 0);
        _enable();
        cpu_relax();  // STI's shadow: the interrupt comes after the next instruction
    } while (rd16(toddata, tod_pos) != 0);
    wait_vblstart();
    outp(PIT_DATA0, 0);
    wait_vblstart();
    const u16 count = read_timer();
    // In mode 3 the count falls by two a clock. The clock edge that loads
    // the count passes uncounted, so the period is one clock more than the
    // clocks counted.
    const u16 period = u16(u16(0 - count) / 2 + 1);
    wr16(toddata, chain_add, period);
    return period;
}

void init_vbl() {
    if (toddata == nullptr) return;
    const int period = calc_vbltimer();
    wr16(toddata, tod_list, u16(period - VBL_MARGIN));
    wr16(toddata, tod_size, 1);
    init_tod();
}

void sync() {
    u8* t = toddata;
    if (t == nullptr) return;
    t[vbl_flag] = 0;
    while (t[vbl_flag] == 0) cpu_relax();
    wr16(t, tod_frames, 0);
}

}  // namespace vosk
