#include "machine/devices/vga.h"

#include <algorithm>
#include <cstring>

#include "machine/device.h"
#include "machine/state.h"
#include "machine/devices/text_mode.h"

namespace machine {

namespace {
constexpr uint64_t kUnitsPerSecond = uint64_t(kPitHz) << 16;  // Time units a second
constexpr uint32_t kDotClock[2] = {25175000, 28322000};
constexpr int kMaxPicture = 2048;
}  // namespace

// ---- DAC -----------------------------------------------------------------------

void Dac::reset() { *this = Dac{}; }

uint8_t Dac::read(uint16_t port) {
    switch (port) {
    case 0x3C6: return pel_mask;
    case 0x3C7: return reading ? 3 : 0;
    case 0x3C8: return address;
    case 0x3C9: {
        const uint8_t v = levels[uint8_t(address - 1) * 3 + component];
        if (++component == 3) {
            component = 0;
            ++address;
        }
        return v;
    }
    default: return 0xFF;
    }
}

void Dac::write(uint16_t port, uint8_t v) {
    switch (port) {
    case 0x3C6: pel_mask = v; break;
    case 0x3C7:
        address = uint8_t(v + 1);
        component = 0;
        reading = true;
        break;
    case 0x3C8:
        address = v;
        component = 0;
        reading = false;
        break;
    case 0x3C9:
        if (component < 2) {
            written[component++] = v & 0x3F;
            break;
        }
        levels[address * 3] = written[0];
        levels[address * 3 + 1] = written[1];
        levels[address * 3 + 2] = v & 0x3F;
        component = 0;
        ++address;
        break;
    default: break;
    }
}

// ---- Registers -------------------------------------------------------------------

void Vga::reset(Time now) {
    regs_ = {};
    idx_ = {};
    dac_.reset();
    timing_ = {};
    phase_ = Phase::before_retrace;
    retime(now);
}

bool Vga::timing_register(uint8_t i) { return i <= 0x07 || i == 0x10 || i == 0x11 || i == 0x12; }

void Vga::write_crtc(uint8_t index, uint8_t v, Time now) {
    if (index >= VgaRegisters::kCrtc) return;
    if (index <= 7 && (regs_.crtc[0x11] & 0x80)) {
        // Protected: of registers 0-7 only the line-compare bit of 07h takes writes.
        if (index != 7) return;
        v = uint8_t((regs_.crtc[7] & ~0x10) | (v & 0x10));
    }
    regs_.crtc[index] = v;
    if (timing_register(index)) retime(now);
}

uint8_t Vga::read(uint16_t port, Time now) {
    if (port >= 0x3C6 && port <= 0x3C9) return dac_.read(port);
    const uint16_t base = crtc_base();
    if (port == base) return idx_.crtc;
    if (port == base + 1) return idx_.crtc < VgaRegisters::kCrtc ? regs_.crtc[idx_.crtc] : 0xFF;
    if (port == base + 6) return input_status(now);
    switch (port) {
    case 0x3C0: return idx_.ac;
    case 0x3C1: return (idx_.ac & 0x1F) < VgaRegisters::kAc ? regs_.ac[idx_.ac & 0x1F] : 0xFF;
    case 0x3C2: return 0x10;  // input status 0: switch sense
    case 0x3C4: return idx_.seq;
    case 0x3C5: return idx_.seq < VgaRegisters::kSeq ? regs_.seq[idx_.seq] : 0xFF;
    case 0x3CA: return idx_.feature;
    case 0x3CC: return regs_.misc;
    case 0x3CE: return idx_.gc;
    case 0x3CF: return idx_.gc < VgaRegisters::kGc ? regs_.gc[idx_.gc] : 0xFF;
    default: return 0xFF;
    }
}

void Vga::write(uint16_t port, uint8_t v, Time now) {
    if (port >= 0x3C6 && port <= 0x3C9) {
        dac_.write(port, v);
        return;
    }
    const uint16_t base = crtc_base();
    if (port == base) {
        idx_.crtc = v;
        return;
    }
    if (port == base + 1) {
        write_crtc(idx_.crtc, v, now);
        return;
    }
    if (port == base + 6) {
        idx_.feature = v;
        return;
    }
    switch (port) {
    case 0x3C0:
        if (!idx_.ac_data_next) {
            idx_.ac = v & 0x3F;
        } else {
            const uint8_t i = idx_.ac & 0x1F;
            // The palette registers take writes only while the palette
            // address source bit is clear (the display is off).
            if (i < VgaRegisters::kAc && !(i < 0x10 && (idx_.ac & 0x20))) regs_.ac[i] = v;
        }
        idx_.ac_data_next = !idx_.ac_data_next;
        break;
    case 0x3C2:
        regs_.misc = v;
        retime(now);
        break;
    case 0x3C4: idx_.seq = v; break;
    case 0x3C5:
        if (idx_.seq < VgaRegisters::kSeq) {
            regs_.seq[idx_.seq] = v;
            if (idx_.seq == 1) retime(now);
        }
        break;
    case 0x3CE: idx_.gc = v; break;
    case 0x3CF:
        if (idx_.gc < VgaRegisters::kGc) regs_.gc[idx_.gc] = v;
        break;
    default: break;
    }
}

void Vga::load(const VgaRegisters& r, const VgaIndices& i, Time now) {
    regs_ = r;
    idx_ = i;
    retime(now);
}

// ---- Timing ----------------------------------------------------------------------

uint64_t Vga::dots_at(Time now) const {
    if (now <= frame_start_) return 0;
    return (now - frame_start_) * timing_.dot_hz / kUnitsPerSecond;
}

Time Vga::time_of_dot(uint64_t dot) const { return (dot * kUnitsPerSecond + timing_.dot_hz - 1) / timing_.dot_hz; }

void Vga::retime(Time now) {
    const uint64_t old_dots = timing_.period ? dots_at(now) : 0;
    const uint8_t* c = regs_.crtc;
    const uint8_t ovf = c[7];
    VgaTiming t;
    const uint32_t char_dots = (regs_.seq[1] & 1) ? 8 : 9;
    t.dot_hz = kDotClock[(regs_.misc >> 2) & 1];
    if (regs_.seq[1] & 0x08) t.dot_hz /= 2;
    t.dots_per_line = (c[0] + 5u) * char_dots;
    t.display_dots = (c[1] + 1u) * char_dots;
    t.lines = (c[6] | (ovf & 0x01) << 8 | (ovf & 0x20) << 4) + 2u;
    t.display_lines = (c[0x12] | (ovf & 0x02) << 7 | (ovf & 0x40) << 3) + 1u;
    t.retrace_start = c[0x10] | (ovf & 0x04) << 6 | (ovf & 0x80) << 2;
    // The retrace ends when the line counter's low four bits match 11h.
    uint32_t len = ((c[0x11] & 0x0F) - (t.retrace_start & 0x0F)) & 0x0F;
    if (len == 0) len = 16;
    t.retrace_end = std::min(t.retrace_start + len, t.lines);
    timing_ = t;
    ++timings_;
    timing_.period = time_of_dot(uint64_t(t.lines) * t.dots_per_line);

    // Carry on from the same beam position.
    const uint64_t total = uint64_t(t.lines) * t.dots_per_line;
    const uint64_t pos = std::min(old_dots, total - 1);
    const Time into = time_of_dot(pos);
    frame_start_ = now >= into ? now - into : 0;
    const uint64_t line = dots_at(now) / t.dots_per_line;
    phase_ = line < t.retrace_start ? Phase::before_retrace
             : line < t.retrace_end ? Phase::in_retrace
                                    : Phase::after_retrace;
    schedule();
}

void Vga::schedule() {
    const uint64_t dpl = timing_.dots_per_line;
    switch (phase_) {
    case Phase::before_retrace:
        if (timing_.retrace_start < timing_.lines) {
            next_ = frame_start_ + time_of_dot(timing_.retrace_start * dpl);
            return;
        }
        phase_ = Phase::after_retrace;  // this frame has no retrace
        [[fallthrough]];
    case Phase::after_retrace: next_ = frame_start_ + timing_.period; return;
    case Phase::in_retrace: next_ = frame_start_ + time_of_dot(timing_.retrace_end * dpl); return;
    }
}

Vga::Event Vga::fire(Time now) {
    if (next_ > now) return Event::none;
    Event e;
    switch (phase_) {
    case Phase::before_retrace:
        phase_ = Phase::in_retrace;
        e = Event::retrace_start;
        break;
    case Phase::in_retrace:
        phase_ = Phase::after_retrace;
        e = Event::retrace_end;
        break;
    default:
        frame_start_ += timing_.period;
        phase_ = Phase::before_retrace;
        e = Event::frame_end;
        break;
    }
    schedule();
    return e;
}

bool Vga::in_retrace(Time now) const {
    const uint64_t line = dots_at(now) / timing_.dots_per_line;
    return line >= timing_.retrace_start && line < timing_.retrace_end;
}

Time Vga::frame_base(Time t) const {
    const Time p = timing_.period;
    if (t >= frame_start_) return frame_start_ + (t - frame_start_) / p * p;
    const Time back = (frame_start_ - t + p - 1) / p * p;
    return back <= frame_start_ ? frame_start_ - back : t;
}

bool Vga::retrace_at(Time t) const {
    const uint64_t dpl = timing_.dots_per_line;
    if (!dpl || !timing_.period) return false;
    const Time into = t - frame_base(t);
    return into >= time_of_dot(timing_.retrace_start * dpl) && into < time_of_dot(timing_.retrace_end * dpl);
}

Time Vga::retrace_change(Time t) const {
    const uint64_t dpl = timing_.dots_per_line;
    if (!dpl || !timing_.period || timing_.retrace_start >= timing_.retrace_end) return kNever;
    const Time base = frame_base(t), into = t - base;
    const Time start = time_of_dot(timing_.retrace_start * dpl), end = time_of_dot(timing_.retrace_end * dpl);
    if (into < start) return base + start;
    if (into < end) return base + end;
    return base + timing_.period + start;
}

Time Vga::display_change(Time now) const {
    const uint64_t dpl = timing_.dots_per_line;
    if (!dpl || !timing_.period) return kNever;
    if (now < frame_start_) return frame_start_;  // asked from before the frame began: its first line
    const uint64_t dots = dots_at(now);
    const uint64_t line = dots / dpl, col = dots % dpl;
    if (line >= timing_.lines) return now;  // the frame's end is due
    uint64_t dot;
    if (line >= timing_.display_lines) dot = uint64_t(timing_.lines) * dpl;  // blank to the frame's end
    else if (col < timing_.display_dots) dot = line * dpl + timing_.display_dots;
    else if (line + 1 < timing_.display_lines) dot = (line + 1) * dpl;
    else dot = uint64_t(timing_.lines) * dpl;
    const Time t = frame_start_ + time_of_dot(dot);
    return t > now ? t : now;
}

uint8_t Vga::input_status(Time now) {
    idx_.ac_data_next = false;  // reading input status 1 resets the attribute flip-flop
    const uint64_t dots = dots_at(now);
    const uint64_t line = dots / timing_.dots_per_line;
    const uint64_t col = dots % timing_.dots_per_line;
    uint8_t v = 0;
    if (line >= timing_.retrace_start && line < timing_.retrace_end) v |= 0x08;
    if (line >= timing_.display_lines || col >= timing_.display_dots) v |= 0x01;
    return v;
}

// ---- Picture ---------------------------------------------------------------------

int Vga::width() const {
    const int dots = int(timing_.display_dots);
    const int w = (graphics() && (regs_.ac[0x10] & 0x40)) ? dots / 2 : dots;
    return std::min(w, kMaxPicture);
}

int Vga::height() const {
    int lines = int(timing_.display_lines);
    if (regs_.crtc[9] & 0x80) lines /= 2;  // double scan
    if (graphics()) lines /= (regs_.crtc[9] & 0x1F) + 1;
    return std::min(lines, kMaxPicture);
}

uint32_t Vga::row_bytes() const {
    const uint32_t unit = (regs_.crtc[0x14] & 0x40) ? 4 : (regs_.crtc[0x17] & 0x40) ? 1 : 2;
    return regs_.crtc[0x13] * 2u * unit;
}

uint32_t Vga::start_address() const {
    const uint32_t a = uint32_t(regs_.crtc[0x0C]) << 8 | regs_.crtc[0x0D];
    return (regs_.crtc[0x14] & 0x40) ? a * 4 : a;
}

void Vga::capture(const uint8_t* vram, const uint8_t* text, uint64_t frame, Frame& f) const {
    f.width = width();
    f.height = height();
    f.text_mode = !graphics();
    std::memcpy(f.dac, dac_.levels, sizeof f.dac);
    f.pixels.resize(size_t(f.width) * size_t(f.height));
    if (f.text_mode) {
        render_text(regs_, dac_.pel_mask, text, frame, f);
        return;
    }
    // Of the graphics layouts only chain-4 256 colours is shown; others stay blank.
    const bool chain4 = regs_.seq[4] & 0x08;
    if (!chain4) {
        std::fill(f.pixels.begin(), f.pixels.end(), 0);
        return;
    }
    const uint32_t start = start_address(), row = row_bytes();
    const uint32_t w = uint32_t(f.width);
    uint8_t* out = f.pixels.data();
    for (int y = 0; y < f.height; ++y, out += w) {
        const uint32_t a = (start + uint32_t(y) * row) & 0xFFFF;
        // A row that neither wraps nor meets a pel mask is a plain copy.
        if (a + w <= 0x10000 && dac_.pel_mask == 0xFF) {
            std::memcpy(out, vram + a, w);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) out[x] = vram[(a + x) & 0xFFFF] & dac_.pel_mask;
    }
}

// ---- In the machine ------------------------------------------------------------

void Vga::attach(Devices& d) {
    auto read = [](void* p, uint16_t port, Time now) { return static_cast<Vga*>(p)->read(port, now); };
    auto write = [](void* p, uint16_t port, uint8_t v, Time now) { static_cast<Vga*>(p)->write(port, v, now); };
    // Input status 1 (either address): display enable changes twice a line,
    // the retrace bit at the device's events.
    auto status_change = [](void* p, uint16_t, Time now, uint8_t bits) {
        return (bits & 0x01) ? static_cast<Vga*>(p)->display_change(now) : kNever;
    };
    // Only misc output, the sequencer's data and the CRTC's data can change
    // the timing and so the retrace events.
    const PortHandler ports{"VGA", this, read, write, nullptr, kOnVideoCard};
    const PortHandler timing{"VGA", this, read, write, nullptr, kMovesEventOnWrite | kOnVideoCard};
    const PortHandler status{"VGA", this, read, write, status_change, kOnVideoCard};
    d.ports(0x3B0, 0x3B4, ports);
    d.port(0x3B5, timing);
    d.ports(0x3B6, 0x3B9, ports);
    d.port(0x3BA, status);
    d.ports(0x3BB, 0x3C1, ports);
    d.port(0x3C2, timing);
    d.ports(0x3C3, 0x3C4, ports);
    d.port(0x3C5, timing);
    d.ports(0x3C6, 0x3D4, ports);
    d.port(0x3D5, timing);
    d.ports(0x3D6, 0x3D9, ports);
    d.port(0x3DA, status);
    d.ports(0x3DB, 0x3DF, ports);
    d.events({"VGA", this, &next_, [](void* p, Time now) {
                  return static_cast<Vga*>(p)->fire(now) == Event::retrace_start ? Fired::frame : Fired::nothing;
              }});
    d.hooks({"VGA", this, [](void* p, const Config&) { static_cast<Vga*>(p)->reset(0); },
             [](const void* p, State& s) {
                 const Vga& vga = *static_cast<const Vga*>(p);
                 const VgaRegisters& r = vga.registers();
                 s.video_registers.push_back(r.misc);
                 s.video_registers.insert(s.video_registers.end(), r.seq, r.seq + VgaRegisters::kSeq);
                 s.video_registers.insert(s.video_registers.end(), r.crtc, r.crtc + VgaRegisters::kCrtc);
                 // The cursor location follows console output, not the
                 // program's care of the display: it is left out (kept 0).
                 s.video_registers[1 + VgaRegisters::kSeq + 0x0E] = 0;
                 s.video_registers[1 + VgaRegisters::kSeq + 0x0F] = 0;
                 s.video_registers.insert(s.video_registers.end(), r.gc, r.gc + VgaRegisters::kGc);
                 s.video_registers.insert(s.video_registers.end(), r.ac, r.ac + VgaRegisters::kAc);
                 s.dac.assign(vga.dac().levels, vga.dac().levels + 768);
             }});
}

}  // namespace machine
