// The VGA: misc output, sequencer, graphics and attribute controllers,
// CRTC, input status 1 and the DAC. Its timing follows from the registers:
// the dot clock from misc output, the line from the horizontal total and
// the character width, the frame from the vertical total; input status 1
// reads the position of the beam at the moment of the read. The start and
// end of the vertical retrace and the end of every frame are device events.
// Graphics memory is the linear window at A0000h (chain-4 256-colour modes).
#pragma once
#include <cstdint>

#include "machine/frame.h"
#include "machine/time.h"

namespace machine {

// The DAC has one address register for reads and writes. Writing 3C8h sets
// it; writing 3C7h sets it and fetches that colour for reading, so the
// address then stands one further (3C8h reads it back). Reads of 3C9h give
// the colour before the address, writes go to the colour at it; one counter
// of components serves both, and a colour written takes effect with its
// third (blue) value.
class Dac {
public:
    void reset();
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t v);

    uint8_t levels[768] = {};  // 6-bit red, green, blue per colour
    uint8_t pel_mask = 0xFF;
    // The port state: restored with the rest of the DAC.
    uint8_t address = 0, component = 0;
    uint8_t written[2] = {};  // red and green of a colour being written
    bool reading = false;     // 3C7h was written last (state 3), else 3C8h (state 0)
};

struct VgaRegisters {
    static constexpr int kSeq = 5, kCrtc = 25, kGc = 9, kAc = 21;
    static constexpr int kCount = 1 + kSeq + kCrtc + kGc + kAc;
    uint8_t misc = 0;
    uint8_t seq[kSeq] = {};
    uint8_t crtc[kCrtc] = {};
    uint8_t gc[kGc] = {};
    uint8_t ac[kAc] = {};
};

// Where the ports' index registers stand.
struct VgaIndices {
    uint8_t seq = 0, crtc = 0, gc = 0, ac = 0;  // ac with the palette-source bit 20h
    bool ac_data_next = false;                  // attribute flip-flop
    uint8_t feature = 0;
};

// The frame as the registers describe it.
struct VgaTiming {
    uint32_t dot_hz;         // after the sequencer's divide-by-two
    uint32_t dots_per_line;  // horizontal total x character width
    uint32_t display_dots;   // horizontal display end x character width
    uint32_t lines;          // vertical total + 2
    uint32_t display_lines;  // vertical display end + 1
    uint32_t retrace_start;  // line
    uint32_t retrace_end;    // first line after the retrace (at most `lines`)
    Time period;             // one frame
    double hz() const { return double(kPitHz) * 65536.0 / double(period); }
};

class Devices;

class Vga {
public:
    enum class Event { none, retrace_start, retrace_end, frame_end };

    // Ports 3B0h-3DFh, the retrace events, the reset, the registers and
    // the DAC in the observed state.
    void attach(Devices& d);

    void reset(Time now);  // registers zero until the BIOS sets a mode
    uint8_t read(uint16_t port, Time now);
    void write(uint16_t port, uint8_t v, Time now);

    Time next_event() const { return next_; }
    Event fire(Time now);

    const VgaTiming& timing() const { return timing_; }
    bool in_retrace(Time now) const;
    // When input status 1's display-enable bit (bit 0) next changes.
    Time display_change(Time now) const;
    // The retrace as a signal: frames repeat every period, before and after
    // the current one, while the timing holds. retrace_change gives the
    // first edge after `t` (kNever when the frame has no retrace); timings()
    // counts the changes of the timing.
    bool retrace_at(Time t) const;
    Time retrace_change(Time t) const;
    uint64_t timings() const { return timings_; }

    // Picture geometry from the CRTC and the mode bits.
    bool graphics() const { return regs_.gc[6] & 1; }
    int width() const;
    int height() const;
    uint32_t row_bytes() const;
    uint32_t start_address() const;
    // The picture: `vram` is the 64 KB window at A0000h, `text` the 32 KB
    // of text memory at B8000h; `frame` (the retrace count) sets the blink
    // phase of a text mode.
    void capture(const uint8_t* vram, const uint8_t* text, uint64_t frame, Frame& f) const;

    const VgaRegisters& registers() const { return regs_; }
    const VgaIndices& indices() const { return idx_; }
    // Puts back a whole register set (BIOS state restore), timing included.
    void load(const VgaRegisters& r, const VgaIndices& i, Time now);
    Dac& dac() { return dac_; }
    const Dac& dac() const { return dac_; }

private:
    uint16_t crtc_base() const { return (regs_.misc & 1) ? 0x3D4 : 0x3B4; }
    void write_crtc(uint8_t index, uint8_t v, Time now);
    void retime(Time now);
    uint64_t dots_at(Time now) const;  // dots since the frame began
    Time time_of_dot(uint64_t dot) const;
    void schedule();
    uint8_t input_status(Time now);
    static bool timing_register(uint8_t crtc_index);

    VgaRegisters regs_;
    VgaIndices idx_;
    Dac dac_;
    VgaTiming timing_{};
    Time frame_base(Time t) const;  // the start of the frame holding `t`
    Time frame_start_ = 0;
    uint64_t timings_ = 0;
    enum class Phase { before_retrace, in_retrace, after_retrace } phase_ = Phase::before_retrace;
    Time next_ = kNever;
};

}  // namespace machine
