#include "machine/firmware/video_bios.h"

#include <algorithm>
#include <cstring>

#include "machine/firmware/bios.h"
#include "machine/core/clock.h"

namespace machine {

namespace {

// The two modes of this BIOS, as register tables.
// clang-format off
const VideoMode kModes[] = {
    {0x03, 80, 25, 16, 0x1000, 8, 16, 2, 0x29, map::kTextBuffer, 0x8000, 0x0720,
     {0x67,
      {0x03, 0x00, 0x03, 0x00, 0x02},
      {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
       0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
      {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
       0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00}},
     true},
    {0x13, 40, 25, 8, 0xFA00, 1, 256, 2, 0x09, map::kVgaWindow, 0x10000, 0x0000,
     {0x63,
      {0x03, 0x01, 0x0F, 0x00, 0x0E},
      {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
      {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
      {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
       0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00}},
     false},
};
// clang-format on

// Video memory on the bus is filled at about this rate.
constexpr uint64_t kVideoBytesPerSecond = 8000000;

// The 64 colours of the EGA: bits 0-2 blue, green, red at 2/3, bits 3-5 the
// same at 1/3.
void ega_colour(int i, uint8_t* rgb) {
    for (int c = 0; c < 3; ++c) {
        const int bit = 2 - c;  // red is bit 2, green 1, blue 0
        rgb[c] = uint8_t(((i >> bit) & 1) * 42 + ((i >> (bit + 3)) & 1) * 21);
    }
}

// The 256-colour default: 16 CGA colours, 16 greys, then 9 blocks of 24
// hues (3 intensities x 3 saturations), black at the end.
void vga256(uint8_t* dac) {
    static const uint8_t cga[16][3] = {
        {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const uint8_t grey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    // low, three steps, high of each block
    static const uint8_t blocks[9][5] = {{0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
                                         {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
                                         {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    std::memset(dac, 0, 768);
    for (int i = 0; i < 16; ++i) std::memcpy(dac + i * 3, cga[i], 3);
    for (int i = 0; i < 16; ++i) std::memset(dac + (16 + i) * 3, grey[i], 3);
    int n = 32;
    for (const auto& b : blocks) {
        // Around the hue circle: blue, magenta, red, yellow, green, cyan.
        // Each colour channel rises, holds, falls as a ramp over 24 steps.
        auto level = [&](int step) {  // step 0..23 of one channel's ramp
            step = (step % 24 + 24) % 24;
            if (step < 4) return b[step];        // rising 0..3 (low, three steps)
            if (step < 12) return b[4];          // high
            if (step < 16) return b[16 - step];  // falling high..steps
            return b[0];                         // low
        };
        for (int h = 0; h < 24; ++h, ++n) {
            dac[n * 3 + 0] = level(h);      // red rises first
            dac[n * 3 + 1] = level(h - 8);  // green eight steps later
            dac[n * 3 + 2] = level(h + 8);  // blue ahead by eight
        }
    }
}

// The layout of a saved state: a header, then each group asked for.
struct StateLayout {
    uint32_t hardware = 0, bios = 0, dac = 0, size = 0;
};
constexpr uint32_t kStateHeader = 32;
constexpr uint32_t kHardwareBytes = VgaRegisters::kCount + 6;
constexpr uint32_t kBiosBytes = 0x1E + 7 + 4;
constexpr uint32_t kDacBytes = 6 + 768;
constexpr uint8_t kStateSignature[2] = {'V', 'S'};

StateLayout layout(uint16_t cx) {
    StateLayout l;
    uint32_t at = kStateHeader;
    if (cx & 1) {
        l.hardware = at;
        at += kHardwareBytes;
    }
    if (cx & 2) {
        l.bios = at;
        at += kBiosBytes;
    }
    if (cx & 4) {
        l.dac = at;
        at += kDacBytes;
    }
    l.size = at;
    return l;
}

// The BIOS data that belong to the video state.
struct BiosRange {
    uint32_t at, n;
};
constexpr BiosRange kVideoData[] = {{0x449, 0x1E}, {0x484, 7}, {0x4A8, 4}};

}  // namespace

const VideoMode* VideoBios::find_mode(uint8_t number) {
    for (const VideoMode& m : kModes)
        if (m.number == number) return &m;
    return nullptr;
}

void VideoBios::default_palette(const VideoMode& m, uint8_t dac[768]) {
    if (m.colours == 256) {
        vga256(dac);
        return;
    }
    std::memset(dac, 0, 768);
    for (int i = 0; i < 64; ++i) ega_colour(i, dac + i * 3);
}

uint16_t VideoBios::state_blocks(uint16_t cx) { return uint16_t((layout(cx).size + 63) / 64); }

void VideoBios::out(uint16_t port, uint8_t v) {
    if (instant_) vga_.write(port, v, bus_.now());
    else bus_.out(port, v);
}

// The classic order: sequencer held in reset around misc output, CRTC
// unlocked before its registers, attribute controller through its
// flip-flop, then the display back on.
void VideoBios::program(const VgaRegisters& r) {
    out(0x3C4, 0x00);
    out(0x3C5, 0x01);
    out(0x3C2, r.misc);
    for (uint8_t i = 1; i < VgaRegisters::kSeq; ++i) {
        out(0x3C4, i);
        out(0x3C5, r.seq[i]);
    }
    out(0x3C4, 0x00);
    out(0x3C5, r.seq[0]);
    const uint16_t crtc = (r.misc & 1) ? 0x3D4 : 0x3B4;
    out(crtc, 0x11);
    out(crtc + 1, r.crtc[0x11] & 0x7F);
    for (uint8_t i = 0; i < VgaRegisters::kCrtc; ++i) {
        out(crtc, i);
        out(crtc + 1, r.crtc[i]);
    }
    for (uint8_t i = 0; i < VgaRegisters::kGc; ++i) {
        out(0x3CE, i);
        out(0x3CF, r.gc[i]);
    }
    if (instant_) vga_.read(crtc + 6, bus_.now());
    else bus_.in(crtc + 6);  // flip-flop to index
    for (uint8_t i = 0; i < VgaRegisters::kAc; ++i) {
        out(0x3C0, i);
        out(0x3C0, r.ac[i]);
    }
    out(0x3C0, 0x20);  // palette address source: display on
}

void VideoBios::load_dac(const uint8_t levels[768]) {
    out(0x3C6, 0xFF);
    out(0x3C8, 0x00);
    for (int i = 0; i < 768; ++i) out(0x3C9, levels[i]);
}

void VideoBios::load_mode(const VideoMode& m, bool clear) {
    program(m.regs);
    uint8_t pal[768];
    default_palette(m, pal);
    load_dac(pal);
    if (clear) {
        uint8_t* p = mem_.ptr(m.memory, m.memory_size);
        for (uint32_t i = 0; i < m.memory_size; i += 2) {
            p[i] = uint8_t(m.fill);
            p[i + 1] = uint8_t(m.fill >> 8);
        }
        if (!instant_) bus_.pass_time(Time((uint64_t(m.memory_size) * kPitHz << 16) / kVideoBytesPerSecond));
    }
    mem_.write8(bda::kVideoMode, m.number);
    mem_.write16(bda::kColumns, m.columns);
    mem_.write16(bda::kPageSize, m.page_size);
    mem_.write16(bda::kPageStart, 0);
    for (uint32_t i = 0; i < 16; ++i) mem_.write8(bda::kCursorPos + i, 0);
    mem_.write16(bda::kCursorShape, m.text ? 0x0607 : 0x0000);
    mem_.write8(bda::kActivePage, 0);
    mem_.write16(bda::kCrtcPort, (m.regs.misc & 1) ? 0x3D4 : 0x3B4);
    mem_.write8(bda::kModeControl, m.mode_control);
    mem_.write8(bda::kPaletteReg, m.text ? 0x30 : 0x00);
    mem_.write8(bda::kRows, uint8_t(m.rows - 1));
    mem_.write16(bda::kCharHeight, m.char_height);
    mem_.write8(bda::kVideoControl, uint8_t(0x60 | (clear ? 0 : 0x80)));
    mem_.write8(bda::kVideoSwitches, 0x09);
    mem_.write8(bda::kVgaFlags, 0x11);
}

void VideoBios::power_on_mode(uint8_t mode) {
    const VideoMode* m = find_mode(mode);
    if (!m) return;
    instant_ = true;
    load_mode(*m, true);
    instant_ = false;
    write_functionality_table();
}

void VideoBios::set_mode(uint8_t al) {
    const VideoMode* m = find_mode(al & 0x7F);
    if (!m) return;  // a mode this adapter cannot show: nothing changes
    bus_.mode_change();
    load_mode(*m, !(al & 0x80));
}

void VideoBios::write_functionality_table() {
    uint8_t* t = mem_.ptr(map::linear(kTableSeg, kTableOff), 16);
    std::memset(t, 0, 16);
    t[0] = 0x08;     // mode 03h
    t[2] = 0x08;     // mode 13h
    t[7] = 0x04;     // 400 scan lines
    t[8] = 0x08;     // character blocks
    t[9] = 0x02;     // active at once
    t[0x0A] = 0x48;  // default palette loading, DAC
    t[0x0B] = 0x0A;  // state save/restore, display combination code
}

uint8_t* VideoBios::buffer(const Regs& r, uint32_t offset, uint32_t size) {
    if (r.buf) {
        auto* p = static_cast<uint8_t*>(r.buf);
        // A buffer inside the machine's memory must lie wholly inside it.
        if (mem_.contains(p)) return mem_.ptr(mem_.linear(p), size);
        return p;
    }
    return mem_.ptr(uint32_t(r.es) * 16 + (offset & 0xFFFF), size);
}

void VideoBios::state_info(uint8_t* b) {
    const uint8_t mode = mem_.read8(bda::kVideoMode);
    const VideoMode* m = find_mode(mode);
    std::memset(b, 0, 64);
    b[0] = uint8_t(kTableOff);
    b[1] = uint8_t(kTableOff >> 8);
    b[2] = uint8_t(kTableSeg);
    b[3] = uint8_t(kTableSeg >> 8);
    b[4] = mode;
    std::memcpy(b + 0x05, mem_.ptr(bda::kColumns, 2), 2);
    std::memcpy(b + 0x07, mem_.ptr(bda::kPageSize, 2), 2);
    std::memcpy(b + 0x09, mem_.ptr(bda::kPageStart, 2), 2);
    std::memcpy(b + 0x0B, mem_.ptr(bda::kCursorPos, 16), 16);
    b[0x1B] = mem_.read8(bda::kCursorShape);
    b[0x1C] = mem_.read8(bda::kCursorShape + 1);
    b[0x1D] = mem_.read8(bda::kActivePage);
    std::memcpy(b + 0x1E, mem_.ptr(bda::kCrtcPort, 2), 2);
    b[0x20] = mem_.read8(bda::kModeControl);
    b[0x21] = mem_.read8(bda::kPaletteReg);
    b[0x22] = uint8_t(mem_.read8(bda::kRows) + 1);
    std::memcpy(b + 0x23, mem_.ptr(bda::kCharHeight, 2), 2);
    b[0x25] = 0x08;  // active display: VGA with colour analog display
    b[0x26] = 0x00;
    const uint16_t colours = m ? m->colours : 0;
    b[0x27] = uint8_t(colours);
    b[0x28] = uint8_t(colours >> 8);
    b[0x29] = m ? m->pages : 0;
    b[0x2A] = m ? m->scan_lines_code : 0;
    b[0x2D] = (m && m->text) ? 0x30 : 0x00;  // blinking, cursor emulation
    b[0x31] = 0x03;                          // 256 KB of video memory
}

void VideoBios::save_state(uint16_t cx, uint8_t* b) {
    const StateLayout l = layout(cx);
    std::memset(b, 0, kStateHeader);
    b[0] = kStateSignature[0];
    b[1] = kStateSignature[1];
    b[2] = uint8_t(cx & 7);
    if (l.hardware) {
        uint8_t* p = b + l.hardware;
        const VgaRegisters& r = vga_.registers();
        *p++ = r.misc;
        p = std::copy(r.seq, r.seq + VgaRegisters::kSeq, p);
        p = std::copy(r.crtc, r.crtc + VgaRegisters::kCrtc, p);
        p = std::copy(r.gc, r.gc + VgaRegisters::kGc, p);
        p = std::copy(r.ac, r.ac + VgaRegisters::kAc, p);
        const VgaIndices& i = vga_.indices();
        *p++ = i.seq;
        *p++ = i.crtc;
        *p++ = i.gc;
        *p++ = i.ac;
        *p++ = i.ac_data_next;
        *p++ = i.feature;
    }
    if (l.bios) {
        uint8_t* p = b + l.bios;
        for (const BiosRange& r : kVideoData) p = std::copy_n(mem_.ptr(r.at, r.n), r.n, p);
    }
    if (l.dac) {
        uint8_t* p = b + l.dac;
        const Dac& d = vga_.dac();
        *p++ = d.pel_mask;
        *p++ = d.address;
        *p++ = d.component;
        *p++ = d.written[0];
        *p++ = d.written[1];
        *p++ = d.reading;
        std::copy(d.levels, d.levels + 768, p);
    }
    // Reading the registers back takes about a port access each.
    bus_.pass_time(Clock::micros(l.size / 2));
}

void VideoBios::restore_state(uint16_t cx, const uint8_t* b) {
    if (b[0] != kStateSignature[0] || b[1] != kStateSignature[1]) return;  // not a saved state
    const uint16_t groups = cx & b[2];
    const StateLayout saved = layout(b[2]);
    bus_.mode_change();
    if (groups & 1) {
        const uint8_t* p = b + saved.hardware;
        auto take = [&p](uint8_t* to, int n) {
            std::memcpy(to, p, size_t(n));
            p += n;
        };
        VgaRegisters r;
        take(&r.misc, 1);
        take(r.seq, VgaRegisters::kSeq);
        take(r.crtc, VgaRegisters::kCrtc);
        take(r.gc, VgaRegisters::kGc);
        take(r.ac, VgaRegisters::kAc);
        VgaIndices i;
        i.seq = p[0];
        i.crtc = p[1];
        i.gc = p[2];
        i.ac = p[3];
        i.ac_data_next = p[4];
        i.feature = p[5];
        vga_.load(r, i, bus_.now());
    }
    if (groups & 2) {
        const uint8_t* p = b + saved.bios;
        for (const BiosRange& r : kVideoData) {
            std::copy_n(p, r.n, mem_.ptr(r.at, r.n));
            p += r.n;
        }
    }
    if (groups & 4) {
        const uint8_t* p = b + saved.dac;
        Dac& d = vga_.dac();
        d.pel_mask = p[0];
        d.address = p[1];
        d.component = uint8_t(p[2] % 3);
        d.written[0] = uint8_t(p[3] & 0x3F);
        d.written[1] = uint8_t(p[4] & 0x3F);
        d.reading = p[5];
        std::copy_n(p + 6, 768, d.levels);
    }
    // Writing the registers back takes about a port access each.
    bus_.pass_time(Clock::micros(layout(groups).size));
}

// ---- Text services ----------------------------------------------------------

const VideoMode* VideoBios::text_mode() const {
    const VideoMode* m = find_mode(mem_.read8(bda::kVideoMode));
    return m && m->text ? m : nullptr;
}

int VideoBios::columns() const { return std::max<int>(1, mem_.read16(bda::kColumns)); }
int VideoBios::rows() const { return mem_.read8(bda::kRows) + 1; }

VideoBios::Cursor VideoBios::cursor(uint8_t page) const {
    const uint32_t at = bda::kCursorPos + 2u * (page & 7);
    return {mem_.read8(at + 1), mem_.read8(at)};
}

void VideoBios::set_cursor(uint8_t page, int row, int col) {
    page &= 7;
    const uint32_t at = bda::kCursorPos + 2u * page;
    mem_.write8(at, uint8_t(col));
    mem_.write8(at + 1, uint8_t(row));
    if (page != mem_.read8(bda::kActivePage)) return;
    // The CRTC counts character cells from the start of video memory.
    const uint16_t crtc = mem_.read16(bda::kCrtcPort);
    const uint32_t pos = mem_.read16(bda::kPageStart) / 2u + uint32_t(row * columns() + col);
    out(crtc, 0x0E);
    out(uint16_t(crtc + 1), uint8_t(pos >> 8));
    out(crtc, 0x0F);
    out(uint16_t(crtc + 1), uint8_t(pos));
}

void VideoBios::set_cursor_shape(uint8_t start, uint8_t end) {
    mem_.write8(bda::kCursorShape, end);
    mem_.write8(bda::kCursorShape + 1, start);
    if (!text_mode()) return;
    const uint16_t crtc = mem_.read16(bda::kCrtcPort);
    out(crtc, 0x0A);
    out(uint16_t(crtc + 1), uint8_t(start & 0x3F));
    out(crtc, 0x0B);
    out(uint16_t(crtc + 1), uint8_t(end & 0x1F));
}

uint8_t* VideoBios::cell(uint8_t page, int row, int col) {
    const VideoMode* m = text_mode();
    if (!m || page >= m->pages || row < 0 || col < 0 || row >= rows() || col >= columns()) return nullptr;
    const uint32_t offset = uint32_t(page) * m->page_size + uint32_t(row * columns() + col) * 2u;
    if (offset + 2 > m->memory_size) return nullptr;
    return mem_.ptr(m->memory + offset, 2);
}

void VideoBios::scroll(bool up, int lines, uint8_t attr, int top, int left, int bottom, int right, uint8_t page) {
    bottom = std::min(bottom, rows() - 1);
    right = std::min(right, columns() - 1);
    if (!text_mode() || top > bottom || left > right) return;
    const int height = bottom - top + 1;
    if (lines <= 0 || lines > height) lines = height;  // 0: clear the window
    for (int i = 0; i < height; ++i) {
        const int row = up ? top + i : bottom - i;
        const int from = up ? row + lines : row - lines;
        for (int col = left; col <= right; ++col) {
            uint8_t* to = cell(page, row, col);
            const uint8_t* src = (from >= top && from <= bottom) ? cell(page, from, col) : nullptr;
            if (!to) continue;
            to[0] = src ? src[0] : ' ';
            to[1] = src ? src[1] : attr;
        }
    }
    bus_.pass_time(Time((uint64_t(height) * uint64_t(right - left + 1) * 2 * kPitHz << 16) / kVideoBytesPerSecond));
}

void VideoBios::write_cells(uint8_t page, uint8_t ch, const uint8_t* attr, uint16_t count) {
    const Cursor c = cursor(page);
    int row = c.row, col = c.col;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t* p = cell(page, row, col);
        if (!p) break;
        p[0] = ch;
        if (attr) p[1] = *attr;
        if (++col == columns()) {
            col = 0;
            ++row;
        }
    }
}

void VideoBios::teletype(uint8_t ch) {
    const uint8_t page = mem_.read8(bda::kActivePage);
    Cursor c = cursor(page);
    const int cols = columns(), last = rows() - 1;
    switch (ch) {
    case 0x07: return;  // the bell: this machine has no speaker
    case 0x08:
        if (c.col > 0) --c.col;
        break;
    case 0x0A: ++c.row; break;
    case 0x0D: c.col = 0; break;
    default:
        if (uint8_t* p = cell(page, c.row, c.col)) p[0] = ch;
        if (++c.col >= cols) {
            c.col = 0;
            ++c.row;
        }
        break;
    }
    if (c.row > last) {
        // The new bottom line takes the attribute under the cursor.
        const uint8_t* under = cell(page, last, std::min(c.col, cols - 1));
        scroll(true, 1, under ? under[1] : 0x07, 0, 0, last, cols - 1, page);
        c.row = last;
    }
    set_cursor(page, c.row, c.col);
}

void VideoBios::console(uint8_t ch) {
    if (ch != '\t') {
        teletype(ch);
        return;
    }
    const uint8_t page = mem_.read8(bda::kActivePage);
    do teletype(' ');
    while (cursor(page).col % 8 != 0);
}

void VideoBios::int10(Regs& r) {
    bus_.sti();
    switch (r.ah()) {
    case 0x00: set_mode(r.al()); break;
    case 0x01: set_cursor_shape(r.ch(), r.cl()); break;
    case 0x02: set_cursor(r.bh(), r.dh(), r.dl()); break;
    case 0x03: {
        const Cursor c = cursor(r.bh());
        r.set_dh(uint8_t(c.row));
        r.set_dl(uint8_t(c.col));
        r.set_ch(mem_.read8(bda::kCursorShape + 1));
        r.set_cl(mem_.read8(bda::kCursorShape));
        break;
    }
    case 0x06:
    case 0x07:
        scroll(r.ah() == 0x06, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl(), mem_.read8(bda::kActivePage));
        break;
    case 0x08: {
        const Cursor c = cursor(r.bh());
        if (const uint8_t* p = cell(r.bh(), c.row, c.col)) {
            r.set_al(p[0]);
            r.set_ah(p[1]);
        }
        break;
    }
    case 0x09: {
        const uint8_t attr = r.bl();
        write_cells(r.bh(), r.al(), &attr, r.cx());
        break;
    }
    case 0x0A: write_cells(r.bh(), r.al(), nullptr, r.cx()); break;
    case 0x0E: teletype(r.al()); break;
    case 0x0F:
        r.set_al(uint8_t(mem_.read8(bda::kVideoMode) | (mem_.read8(bda::kVideoControl) & 0x80)));
        r.set_ah(uint8_t(mem_.read16(bda::kColumns)));
        r.set_bh(mem_.read8(bda::kActivePage));
        break;
    case 0x1A:
        if (r.al() == 0x00) {
            r.set_al(0x1A);
            r.set_bx(0x0008);  // VGA with colour analog display, no second one
        }
        break;
    case 0x1B:
        if (r.bx() == 0) {
            state_info(buffer(r, r.edi, 64));
            r.set_al(0x1B);
        }
        break;
    case 0x1C:
        switch (r.al()) {
        case 0x00:
            r.set_bx(state_blocks(r.cx()));
            r.set_al(0x1C);
            break;
        case 0x01:
            save_state(r.cx(), buffer(r, r.ebx, layout(r.cx()).size));
            r.set_al(0x1C);
            break;
        case 0x02: {
            const uint8_t* b = buffer(r, r.ebx, kStateHeader);
            const uint32_t need = layout(b[2] & 7).size;
            restore_state(r.cx(), buffer(r, r.ebx, need));
            r.set_al(0x1C);
            break;
        }
        default: break;
        }
        break;
    default: break;  // functions this BIOS does not offer leave the registers alone
    }
}

}  // namespace machine
