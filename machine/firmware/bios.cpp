#include "machine/firmware/bios.h"

namespace machine {

namespace {

// Shift-flag bits at 0417h.
constexpr uint8_t kRightShift = 0x01, kLeftShift = 0x02, kCtrl = 0x04, kAlt = 0x08;
constexpr uint8_t kScrollLock = 0x10, kNumLock = 0x20, kCapsLock = 0x40;
// 0496h: the last byte was E0h / E1h.
constexpr uint8_t kE0 = 0x02, kE1 = 0x01;

// US layout, scan codes 00h-39h: unshifted and shifted characters.
constexpr char kPlain[] =
    "\0\x1b"
    "1234567890-=\b\t"
    "qwertyuiop[]\r\0"
    "asdfghjkl;'`\0\\"
    "zxcvbnm,./\0*\0 ";
constexpr char kShifted[] =
    "\0\x1b"
    "!@#$%^&*()_+\b\0"
    "QWERTYUIOP{}\r\0"
    "ASDFGHJKL:\"~\0|"
    "ZXCVBNM<>?\0*\0 ";
static_assert(sizeof kPlain == 0x3A + 1 && sizeof kShifted == 0x3A + 1);
// The keypad 47h-53h with Num Lock on.
constexpr char kKeypad[] = "789-456+1230.";

bool letter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

void Bios::reset(const DateTime& clock) {
    for (uint32_t a = 0x400; a < 0x500; ++a) mem_.write8(a, 0);
    mem_.write16(bda::kEquipment, 0x0026);  // math coprocessor, PS/2 mouse port, 80x25 colour
    mem_.write16(bda::kMemoryKb, uint16_t(map::kConventionalEnd / 1024));
    mem_.write16(bda::kKeyBufStart, 0x1E);
    mem_.write16(bda::kKeyBufEnd, 0x3E);
    mem_.write16(bda::kKeyHead, 0x1E);
    mem_.write16(bda::kKeyTail, 0x1E);
    const uint64_t seconds = uint64_t(clock.hour) * 3600 + clock.minute * 60 + clock.second;
    mem_.write32(bda::kTicks, uint32_t(seconds * kPitHz / 65536));
}

// As the AT's ROM: interrupts on while it counts and calls the user tick,
// the end of interrupt last.
void Bios::timer_interrupt() {
    bus_.sti();
    uint32_t t = mem_.read32(bda::kTicks) + 1;
    if (t >= bda::kTicksPerDay) {
        t = 0;
        mem_.write8(bda::kMidnight, 1);
    }
    mem_.write32(bda::kTicks, t);
    Regs r;
    bus_.soft_int(0x1C, r);  // the user timer tick
    bus_.out(0x20, 0x20);
}

bool Bios::buffer_put(uint16_t word) {
    const uint16_t start = mem_.read16(bda::kKeyBufStart), end = mem_.read16(bda::kKeyBufEnd);
    const uint16_t head = mem_.read16(bda::kKeyHead), tail = mem_.read16(bda::kKeyTail);
    uint16_t next = uint16_t(tail + 2);
    if (next >= end) next = start;
    if (next == head) return false;  // full: the key is lost
    mem_.write16(0x400u + tail, word);
    mem_.write16(bda::kKeyTail, next);
    return true;
}

bool Bios::buffer_peek(uint16_t& word) {
    const uint16_t head = mem_.read16(bda::kKeyHead);
    if (head == mem_.read16(bda::kKeyTail)) return false;
    word = mem_.read16(0x400u + head);
    return true;
}

void Bios::key_press(uint8_t scan, bool extended) {
    const uint8_t flags = mem_.read8(bda::kShiftFlags);
    const bool shift = flags & (kLeftShift | kRightShift);
    if (extended) {
        // Grey keys: scan code with E0h where the character goes.
        if (scan == 0x1C) buffer_put(0xE00D);
        else if (scan == 0x35) buffer_put(0xE02F);
        else buffer_put(uint16_t(scan << 8 | 0xE0));
        return;
    }
    uint8_t ch = 0;
    if (scan < 0x3A) {
        ch = uint8_t(shift ? kShifted[scan] : kPlain[scan]);
        if (letter(kPlain[scan]) && (flags & kCapsLock)) ch = uint8_t(shift ? kPlain[scan] : kShifted[scan]);
        if (flags & kAlt) ch = 0;
        else if (flags & kCtrl) ch = letter(kPlain[scan]) ? uint8_t(kPlain[scan] - 'a' + 1) : 0;
    } else if (scan >= 0x47 && scan <= 0x53 && !(flags & (kAlt | kCtrl))) {
        const bool digits = bool(flags & kNumLock) != shift;
        const char k = kKeypad[scan - 0x47];
        ch = (digits || k == '-' || k == '+') ? uint8_t(k) : 0;
    }
    buffer_put(uint16_t(scan << 8 | ch));
}

void Bios::keyboard_interrupt() {
    const uint8_t b = bus_.in(0x60);
    uint8_t f3 = mem_.read8(bda::kKeyFlags3);
    uint8_t flags = mem_.read8(bda::kShiftFlags);
    if (b == 0xE0 || b == 0xE1) {
        mem_.write8(bda::kKeyFlags3, uint8_t(f3 | (b == 0xE0 ? kE0 : kE1)));
        bus_.out(0x20, 0x20);
        return;
    }
    const bool extended = f3 & kE0;
    const bool pause_seq = f3 & kE1;
    mem_.write8(bda::kKeyFlags3, uint8_t(f3 & ~kE0));
    const uint8_t scan = b & 0x7F;
    const bool release = b & 0x80;
    if (pause_seq) {  // Pause is not modelled; its sequence is swallowed
        if (scan == 0x45) mem_.write8(bda::kKeyFlags3, uint8_t(f3 & ~(kE0 | kE1)));
    } else if (b >= 0xF0 || b == 0x00) {
        // keyboard answers and overruns
    } else if (scan == 0x2A || scan == 0x36 || scan == 0x1D || scan == 0x38) {
        // E0 2A / E0 AA around grey keys are not real shifts.
        if (!(extended && scan == 0x2A)) {
            const uint8_t bit = scan == 0x2A ? kLeftShift : scan == 0x36 ? kRightShift : scan == 0x1D ? kCtrl : kAlt;
            flags = release ? uint8_t(flags & ~bit) : uint8_t(flags | bit);
            mem_.write8(bda::kShiftFlags, flags);
        }
    } else if (!release) {
        if (scan == 0x46 && (extended || (flags & kCtrl))) {
            // Ctrl-Break: empty the buffer, leave a zero word, tell DOS.
            mem_.write16(bda::kKeyHead, mem_.read16(bda::kKeyBufStart));
            mem_.write16(bda::kKeyTail, mem_.read16(bda::kKeyBufStart));
            buffer_put(0x0000);
            mem_.write8(bda::kBreakFlag, 0x80);
            Regs r;
            bus_.soft_int(0x1B, r);
        } else if (scan == 0x3A || scan == 0x45 || scan == 0x46) {
            const uint8_t bit = scan == 0x3A ? kCapsLock : scan == 0x45 ? kNumLock : kScrollLock;
            mem_.write8(bda::kShiftFlags, uint8_t(flags ^ bit));
        } else {
            key_press(scan, extended);
        }
    }
    bus_.out(0x20, 0x20);
}

void Bios::int16(Regs& r) {
    bus_.sti();
    const uint8_t fn = r.ah();
    uint16_t word = 0;
    switch (fn) {
    case 0x00:
    case 0x10:
        while (!buffer_peek(word)) bus_.idle();  // waits, as the BIOS does, for a key
        {
            const uint16_t start = mem_.read16(bda::kKeyBufStart), end = mem_.read16(bda::kKeyBufEnd);
            uint16_t head = uint16_t(mem_.read16(bda::kKeyHead) + 2);
            if (head >= end) head = start;
            mem_.write16(bda::kKeyHead, head);
        }
        if (fn == 0x00 && (word & 0xFF) == 0xE0) word &= 0xFF00;
        r.set_ax(word);
        break;
    case 0x01:
    case 0x11:
        r.zf = !buffer_peek(word);
        if (!r.zf) {
            if (fn == 0x01 && (word & 0xFF) == 0xE0) word &= 0xFF00;
            r.set_ax(word);
        }
        break;
    case 0x02:
    case 0x12: r.set_al(mem_.read8(bda::kShiftFlags)); break;
    default: break;
    }
}

// ---- Time of day ----------------------------------------------------------------

uint8_t Bios::cmos(uint8_t index) {
    bus_.out(0x70, index);
    return bus_.in(0x71);
}

void Bios::set_cmos(uint8_t index, uint8_t v) {
    bus_.out(0x70, index);
    bus_.out(0x71, v);
}

// Waits out an update cycle, as the ROM does before it reads the clock.
bool Bios::wait_for_rtc() {
    if (((cmos(0x0A) >> 4) & 7) != 2) return false;
    while (cmos(0x0A) & 0x80) bus_.idle();
    return true;
}

void Bios::int1a(Regs& r) {
    bus_.sti();
    r.cf = false;
    switch (r.ah()) {
    case 0x00: {  // ticks since midnight; AL = the midnight flag, cleared
        const uint32_t t = mem_.read32(bda::kTicks);
        r.set_cx(uint16_t(t >> 16));
        r.set_dx(uint16_t(t));
        r.set_al(mem_.read8(bda::kMidnight));
        mem_.write8(bda::kMidnight, 0);
        break;
    }
    case 0x01:
        mem_.write32(bda::kTicks, uint32_t(r.cx()) << 16 | r.dx());
        mem_.write8(bda::kMidnight, 0);
        break;
    case 0x02:  // CH hours, CL minutes, DH seconds (BCD), DL daylight saving
        if (!wait_for_rtc()) {
            r.cf = true;
            break;
        }
        r.set_cx(uint16_t(cmos(0x04) << 8 | cmos(0x02)));
        r.set_dx(uint16_t(cmos(0x00) << 8 | (cmos(0x0B) & 0x01)));
        break;
    case 0x03: {
        const uint8_t b = cmos(0x0B);
        set_cmos(0x0B, uint8_t(b | 0x80));  // SET: the clock holds while it is written
        set_cmos(0x00, uint8_t(r.dx() >> 8));
        set_cmos(0x02, r.cl());
        set_cmos(0x04, uint8_t(r.cx() >> 8));
        set_cmos(0x0B, uint8_t((b & 0x60) | 0x02 | (r.dl() & 0x01)));  // 24-hour BCD
        break;
    }
    case 0x04: {  // CH century, CL year, DH month, DL day (BCD)
        if (!wait_for_rtc()) {
            r.cf = true;
            break;
        }
        // The century byte is the firmware's: it moves it on when the
        // chip's year has wrapped to 00-79 under century 19.
        const uint8_t year = cmos(0x09);
        uint8_t century = cmos(0x32);
        if (century == 0x19 && year < 0x80) set_cmos(0x32, century = 0x20);
        r.set_cx(uint16_t(century << 8 | year));
        r.set_dx(uint16_t(cmos(0x08) << 8 | cmos(0x07)));
        break;
    }
    case 0x05: {
        const uint8_t b = cmos(0x0B);
        set_cmos(0x0B, uint8_t(b | 0x80));
        set_cmos(0x07, r.dl());
        set_cmos(0x08, uint8_t(r.dx() >> 8));
        set_cmos(0x09, r.cl());
        set_cmos(0x32, uint8_t(r.cx() >> 8));
        set_cmos(0x0B, uint8_t(b & 0x7F));
        break;
    }
    default: r.cf = true; break;  // the alarm (06h, 07h) needs IRQ 8, which this PC lacks
    }
}

}  // namespace machine
