// Shared pieces of the machine's tests: a booted machine and a probe that
// test interrupt routines (plain functions) report to.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "machine/machine.h"
#include "support/temp_dir.h"

namespace machine::test {

using test_support::TempDir;

// What the test routines saw; reset by every fixture.
struct Probe {
    Machine* m = nullptr;
    struct Call {
        uint8_t vector;
        bool real_mode;
        bool if_flag;
        uint16_t cs;
        Time time;
    };
    std::vector<Call> calls;
    bool eoi = true;  // routines send EOI unless told not to
    void record(const IntFrame& f) {
        calls.push_back({f.vector, m->real_mode(), m->interrupts_enabled(), f.cs, m->now()});
    }
    size_t count(uint8_t vec) const {
        size_t n = 0;
        for (const auto& c : calls) n += c.vector == vec;
        return n;
    }
};
inline Probe probe;

// A handler that records its call and sends EOI (unless probe.eoi is off).
inline void recording_handler(IntFrame& f) {
    probe.record(f);
    if (probe.eoi) probe.m->out(0x20, 0x20);
}

class MachineTest : public ::testing::Test {
protected:
    Config cfg;
    std::unique_ptr<Machine> mp;

    void SetUp() override { boot(); }
    void boot() {
        mp = std::make_unique<Machine>(cfg);
        mp->boot();
        probe = Probe{};
        probe.m = mp.get();
    }
    Machine& m() { return *mp; }

    // Runs the clock for `t` in protected mode with interrupts enabled.
    void run_for(Time t) {
        const Time end = m().now() + t;
        while (m().now() < end) m().relax();
    }
    // Conventional memory holding a stub for `r`; returns its segment.
    uint16_t rm_code(IntRoutine r) {
        uint16_t seg = 0, sel = 0, largest = 0;
        EXPECT_TRUE(m().dpmi_alloc_dos(1, seg, sel, largest));
        m().write_rm_stub(m().ptr(uint32_t(seg) * 16, Machine::kStubSize), r);
        return seg;
    }
    void program_pit(uint8_t command, uint32_t count) {
        m().out(0x43, command);
        m().out(0x40, uint8_t(count));
        m().out(0x40, uint8_t(count >> 8));
    }
};

// A machine whose drive C: is a fresh temporary directory.
class DriveTest : public MachineTest {
protected:
    TempDir drive{"machine-test"};
    const std::filesystem::path& dir = drive.path();
    void SetUp() override {
        cfg.drive_c = dir.string();
        boot();
    }
    void TearDown() override { mp.reset(); }
};

}  // namespace machine::test

namespace machine::test {

// Records the machine time of every retrace and every mode change.
struct RetraceLog : FrameListener {
    std::vector<Time> retraces;
    std::vector<uint64_t> numbers;
    int mode_changes = 0;
    void retrace(Machine& m, uint64_t frame) override {
        retraces.push_back(m.now());
        numbers.push_back(frame);
    }
    void mode_change(Machine&) override { ++mode_changes; }
};

inline void set_mode(Machine& m, uint8_t mode) {
    Regs r;
    r.eax = mode;
    m.int86(0x10, r);
}

// What the engine writes to turn mode 13h into the 288 x 224 mode.
inline uint8_t ext_screen(Machine& m) {
    m.out(0x3C2, 0xE3);
    m.out(0x3D4, 0x11);
    m.out(0x3D5, m.in(0x3D5) & 0x7F);
    for (uint16_t w : {0x0D06, 0x3E07, 0x4109, 0xEA10, 0xAC11, 0xBF12, 0xE715, 0x0616}) m.outw(0x3D4, w);
    m.out(0x3D4, 0x11);
    m.out(0x3D5, m.in(0x3D5) & 0x7F);
    const uint8_t regs[][2] = {{0x00, 0x5F}, {0x01, 0x47}, {0x02, 0x48}, {0x03, 0x82},
                               {0x04, 0x50}, {0x05, 0x80}, {0x13, 0x24}};
    for (const auto& rv : regs) {
        m.out(0x3D4, rv[0]);
        m.out(0x3D5, rv[1]);
    }
    return m.in(0x3DA);
}

// The frame period the timing formula gives, in PIT clocks.
inline double frame_clocks(double lines, double dots_per_line, double dot_hz) {
    return lines * dots_per_line / dot_hz * kPitHz;
}

}  // namespace machine::test
