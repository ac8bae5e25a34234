#include "machine/devices/pit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine_test.h"

namespace machine {
namespace {

// Loads channel 0 with `command` and `count` (lobyte/hibyte) at time `t`.
void load(Pit& p, uint8_t command, uint32_t count, Time t) {
    p.write(0x43, command, t);
    p.write(0x40, uint8_t(count), t);
    p.write(0x40, uint8_t(count >> 8), t);
}

uint16_t latch_and_read(Pit& p, Time t) {
    p.write(0x43, 0x00, t);
    const uint8_t lo = p.read(0x40, t);
    const uint8_t hi = p.read(0x40, t);
    return uint16_t(lo | hi << 8);
}

// The count clock by clock through one period, for mode 3 and mode 2.
struct Sequence {
    uint8_t command;
    uint32_t count;
    std::vector<uint16_t> expected;
};

class PitSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(PitSequence, CountsAsTheChipDoes) {
    const Sequence& s = GetParam();
    Pit p;
    p.reset(0);
    load(p, s.command, s.count, 0);
    for (size_t i = 0; i < s.expected.size(); ++i)
        EXPECT_EQ(latch_and_read(p, clocks(i)), s.expected[i]) << "clock " << i;
    // The next period repeats the first.
    EXPECT_EQ(latch_and_read(p, clocks(s.count)), s.expected[0]);
}

INSTANTIATE_TEST_SUITE_P(Modes, PitSequence,
                         ::testing::Values(
                             // mode 3, even: two halves, each falling by two
                             Sequence{0x36, 6, {6, 4, 2, 6, 4, 2}},
                             // mode 3, odd: the high half takes (N+1)/2 clocks, the low (N-1)/2
                             Sequence{0x36, 5, {5, 4, 2, 5, 2}}, Sequence{0x36, 7, {7, 6, 4, 2, 7, 4, 2}},
                             // mode 2: falls by one to 1, then reloads
                             Sequence{0x34, 4, {4, 3, 2, 1}}));

TEST(Pit, CountZeroIs65536) {
    Pit p;
    p.reset(0);
    load(p, 0x36, 0, 0);
    EXPECT_EQ(p.reload(), 65536u);
    EXPECT_EQ(latch_and_read(p, 0), 0);  // 65536 reads as 0
    EXPECT_EQ(latch_and_read(p, clocks(1)), 65534);
    EXPECT_EQ(latch_and_read(p, clocks(32767)), 2);
    EXPECT_EQ(p.next_event(), clocks(65536));
}

TEST(Pit, LatchHoldsTheCountUntilRead) {
    Pit p;
    p.reset(0);
    load(p, 0x34, 1000, 0);
    p.write(0x43, 0x00, clocks(10));
    EXPECT_EQ(p.read(0x40, clocks(500)), uint8_t(990));
    // A second latch command before the first is read changes nothing.
    p.write(0x43, 0x00, clocks(600));
    EXPECT_EQ(p.read(0x40, clocks(700)), uint8_t(990 >> 8));
    // Read out, the latch is free: the live count shows again.
    EXPECT_EQ(latch_and_read(p, clocks(800)), 200);
}

TEST(Pit, ByteAccessModes) {
    Pit p;
    p.reset(0);
    p.write(0x43, 0x14, 0);  // lobyte only, mode 2
    p.write(0x40, 100, 0);
    EXPECT_EQ(p.reload(), 100u);
    EXPECT_EQ(p.read(0x40, clocks(1)), 99);
    EXPECT_EQ(p.read(0x40, clocks(2)), 98);  // no flip-flop: every read is the low byte
    p.write(0x43, 0x24, clocks(10));         // hibyte only
    p.write(0x40, 2, clocks(10));
    EXPECT_EQ(p.reload(), 512u);
}

TEST(Pit, CommandStopsTheChannelUntilTheCountIsComplete) {
    Pit p;
    p.reset(0);
    load(p, 0x36, 1000, 0);
    EXPECT_EQ(p.next_event(), clocks(1000));
    p.write(0x43, 0x36, clocks(300));
    EXPECT_EQ(p.next_event(), kNever);  // stopped
    p.write(0x40, 0xE8, clocks(400));   // low byte alone does not start it
    EXPECT_EQ(p.next_event(), kNever);
    p.write(0x40, 0x03, clocks(500));         // 03E8h = 1000
    EXPECT_EQ(p.next_event(), clocks(1500));  // a full count after the load
}

TEST(Pit, IrqOncePerPeriod) {
    Pit p;
    p.reset(0);
    load(p, 0x36, 100, 0);
    int irqs = 0;
    for (Time t = 0; t <= clocks(1000); t += kOneClock) irqs += p.fire(t);
    EXPECT_EQ(irqs, 10);
}

// A count written without a control word: mode 2 takes it at the end of the
// period, mode 3 at the end of the current half-cycle (a new low half when
// written in the high one).
struct Reload {
    uint8_t command;
    uint32_t written_at;   // clocks into a period of 100
    uint32_t next_irq;     // the first rising edge after it
    uint16_t count_after;  // latched 10 clocks after the old count's edge
};

class PitReload : public ::testing::TestWithParam<Reload> {};

TEST_P(PitReload, NewCountTakesEffectAsTheChipTakesIt) {
    const Reload r = GetParam();
    Pit p;
    p.reset(0);
    load(p, r.command, 100, 0);
    const Time at = clocks(1000 + r.written_at);
    EXPECT_TRUE(p.fire(at));  // the edges up to now
    p.write(0x40, 40, at);
    p.write(0x40, 0, at);
    EXPECT_EQ(p.next_event(), clocks(r.next_irq));
    const bool high_half = r.command == 0x36 && r.written_at < 50;
    EXPECT_EQ(latch_and_read(p, clocks(high_half ? 1060 : 1110)), r.count_after);
    EXPECT_TRUE(p.fire(clocks(r.next_irq)));
    EXPECT_EQ(p.next_event(), clocks(r.next_irq + 40));
}

INSTANTIATE_TEST_SUITE_P(Modes, PitReload,
                         ::testing::Values(
                             // mode 3, high half: the old half ends at 1050, the new low half is 20
                             Reload{0x36, 10, 1070, 40 - 2 * 10},
                             // mode 3, low half: the old period ends at 1100
                             Reload{0x36, 70, 1100, 40 - 2 * 10},
                             // mode 2: at the end of the period, whenever written
                             Reload{0x34, 10, 1100, 40 - 10}, Reload{0x34, 70, 1100, 40 - 10}));

TEST(Pit, OddMomentsLoadOnTheNextClock) {
    Pit p;
    p.reset(0);
    load(p, 0x34, 10, kOneClock / 2);
    EXPECT_EQ(p.next_event(), clocks(11));
}

// Counter 2 in each mode, count 4 loaded with the gate low at clock 0 and
// the gate raised at clock 2: OUT clock by clock.
struct GateCase {
    uint8_t mode;
    const char* out;  // clocks 0..9, H or L
};

class PitGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(PitGate, OutputFollowsTheModeAndTheGate) {
    const GateCase g = GetParam();
    PitCounter c;
    c.program(uint8_t(0xB0 | g.mode << 1), 4, false, 0);
    std::string seen;
    for (int t = 0; t < 10; ++t) {
        if (t == 2) c.set_gate(true, clocks(2));
        seen += c.out(clocks(t)) ? 'H' : 'L';
    }
    EXPECT_EQ(seen, g.out) << "mode " << int(g.mode);
}

INSTANTIATE_TEST_SUITE_P(SixModes, PitGate,
                         ::testing::Values(GateCase{0, "LLLLLLHHHH"},  // counts only while the gate is high
                                           GateCase{1, "HHLLLLHHHH"},  // one-shot from the gate's edge
                                           GateCase{2, "HHHHHLHHHL"},  // the gate's edge reloads
                                           GateCase{3, "HHHHLLHHLL"},
                                           GateCase{4, "HHHHHHLHHH"},    // strobe at terminal count
                                           GateCase{5, "HHHHHHLHHH"}));  // strobe after the gate's edge

TEST(Pit, GateLowHoldsTheCountInMode0AndForcesOutHighInMode3) {
    PitCounter c;
    c.program(0xB0, 100, true, 0);  // mode 0
    c.set_gate(false, clocks(30));
    EXPECT_EQ(c.count(clocks(80)), 70);
    c.set_gate(true, clocks(80));
    EXPECT_EQ(c.count(clocks(90)), 60);
    EXPECT_EQ(c.next_rise(clocks(90)), clocks(150));

    c.program(0xB6, 100, true, 0);  // mode 3, low half from clock 50
    EXPECT_FALSE(c.out(clocks(60)));
    EXPECT_TRUE(c.set_gate(false, clocks(60)));  // a rising edge
    EXPECT_TRUE(c.out(clocks(70)));
    c.set_gate(true, clocks(70));  // reloads: a new period from 70
    EXPECT_EQ(c.count(clocks(71)), 98);
    EXPECT_FALSE(c.out(clocks(120)));
}

// 8254 datasheet, mode 0: "Writing the first byte disables counting. OUT
// is set low immediately"; the second byte starts the new count.
TEST(Pit, Mode0FirstByteStopsCountingWithOutLow) {
    PitCounter c;
    c.program(0x30, 100, true, 0);
    ASSERT_TRUE(c.out(clocks(120)));  // terminal count reached
    c.write(0x10, clocks(130));
    EXPECT_FALSE(c.out(clocks(130)));
    EXPECT_EQ(c.count(clocks(140)), c.count(clocks(131)));  // not counting
    EXPECT_EQ(c.next_rise(clocks(140)), kNever);
    c.write(0x00, clocks(150));
    EXPECT_EQ(c.next_rise(clocks(150)), clocks(166));  // 16 from the next clock

    c.program(0x30, 100, true, 0);
    c.write(0x20, clocks(40));  // while counting: held at 60
    EXPECT_EQ(c.count(clocks(90)), 60);
    EXPECT_FALSE(c.out(clocks(200)));
}

// 8254 datasheet and 86Box pit.c: a count written in mode 2 or 3 is loaded
// at the next clock whatever the gate; with the gate low counting waits, and
// the gate's rise loads the count register again.
TEST(Pit, Modes2And3LoadACountWrittenWhileTheGateIsLow) {
    for (const uint8_t control : {uint8_t(0xB4), uint8_t(0xB6)}) {
        PitCounter c;
        c.program(control, 100, false, clocks(10));
        c.latch_status(clocks(12));
        EXPECT_EQ(c.read(clocks(12)) & 0x40, 0) << "control " << int(control);  // null count clear
        EXPECT_EQ(c.count(clocks(50)), 100) << "control " << int(control);
        EXPECT_TRUE(c.out(clocks(50)));
        c.set_gate(true, clocks(60));
        EXPECT_EQ(c.next_rise(clocks(61)), clocks(160)) << "control " << int(control);
    }
}

TEST(Pit, ReadBackLatchesStatusBeforeCount) {
    Pit p;
    p.reset(0);
    p.write(0x43, 0xB1, 0);  // counter 2, both bytes, mode 0, BCD
    // After the control word: OUT low, null count, the mode as written.
    p.write(0x43, 0xE8, 0);  // read-back: status of counter 2
    EXPECT_EQ(p.read(0x42, 0), 0x71);
    p.write(0x42, 0x00, 0);
    p.write(0x42, 0x15, 0);                    // BCD 1500
    p.write_port_b(0x01, 0);                   // gate on
    p.write(0x43, 0xC8, clocks(3));            // count and status of counter 2
    EXPECT_EQ(p.read(0x42, clocks(9)), 0x31);  // loaded: null count clear
    EXPECT_EQ(p.read(0x42, clocks(9)), 0x97);  // 1497 in BCD, latched at clock 3
    EXPECT_EQ(p.read(0x42, clocks(9)), 0x14);
    // One command latches several counters; a second latch waits for the first read.
    p.write(0x43, 0xD6, clocks(10));  // counts of 0 and 1
    p.write(0x43, 0xD6, clocks(20));
    EXPECT_EQ(p.read(0x40, clocks(30)) | p.read(0x40, clocks(30)) << 8, 65536 - 2 * 10);
    EXPECT_EQ(p.read(0x41, clocks(30)), 18 - 10 % 18);  // lobyte only
    p.write(0x43, 0xE2, clocks(30));                    // status of counter 0: OUT high, mode 3, both bytes
    EXPECT_EQ(p.read(0x40, clocks(30)), 0xB6);
}

TEST(Pit, PortBChangesAtTheRefreshToggleAndCounter2sOutput) {
    Pit p;
    p.reset(0);
    EXPECT_EQ(p.next_port_b_change(clocks(5)), clocks(18));  // the refresh toggle
    EXPECT_EQ(p.read_port_b(clocks(17)) & 0x10, 0);
    EXPECT_EQ(p.read_port_b(clocks(18)) & 0x10, 0x10);
    p.write(0x43, 0xB0, clocks(20));  // counter 2, mode 0
    p.write(0x42, 10, clocks(20));
    p.write(0x42, 0, clocks(20));
    p.write_port_b(0x01, clocks(20));
    EXPECT_EQ(p.next_port_b_change(clocks(21)), clocks(30));  // OUT2 rises at 30, before the toggle at 36
    EXPECT_EQ(p.next_port_b_change(clocks(30)), clocks(36));
    EXPECT_EQ(p.read_port_b(clocks(30)) & 0x20, 0x20);
}

// Through the machine: IRQ 0 arrives at the rate the count gives.
class PitIrq : public test::MachineTest {};

TEST_F(PitIrq, InterruptRateFollowsTheCount) {
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    program_pit(0x36, 11932);  // 100 Hz
    run_for(clocks(1193182));
    EXPECT_NEAR(double(test::probe.count(0x08)), 100.0, 1.0);
    ASSERT_GE(test::probe.calls.size(), 2u);
    EXPECT_EQ(test::probe.calls[1].time - test::probe.calls[0].time, clocks(11932));
    const State s = m().state();
    EXPECT_EQ(s.pit_mode, 3);
    EXPECT_EQ(s.pit_count, 11932u);
}

TEST_F(PitIrq, ControlWordWrittenWhileOutIsLowRaisesIrq0) {
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    program_pit(0x36, 20000);
    run_for(clocks(20000 * 2 + 5000));  // high half of the third period
    const size_t before = test::probe.count(0x08);
    m().out(0x43, 0x36);
    m().out(0x40, 0x20);
    m().out(0x40, 0x4E);
    m().boundary(1);
    EXPECT_EQ(test::probe.count(0x08), before);  // OUT was high: no edge
    run_for(clocks(10000 + 2000));               // into the low half
    ASSERT_EQ(test::probe.count(0x08), before);
    const Time at = m().now();
    m().out(0x43, 0x36);
    m().boundary(1);  // the next instruction
    ASSERT_EQ(test::probe.count(0x08), before + 1);
    EXPECT_LT(test::probe.calls.back().time - at, clocks(10));
}

// Port 61h: a delay loop on the refresh toggle and a measurement with
// counter 2 give the figures of the real machine.
class PortB : public test::MachineTest {
protected:
    double micros_since(Time t0) { return to_seconds(m().now() - t0) * 1e6; }
};

TEST_F(PortB, RefreshToggleFlipsEvery15Microseconds) {
    // The BIOS's delay: count changes of bit 4.
    const Time t0 = m().now();
    uint8_t last = m().in(0x61) & 0x10;
    for (int toggles = 0; toggles < 1000;) {
        const uint8_t b = m().in(0x61) & 0x10;
        toggles += b != last;
        last = b;
    }
    EXPECT_NEAR(micros_since(t0), 1000 * 15.085, 3.0);
}

TEST_F(PortB, Counter2MeasuresTimeThroughItsGateAndOutput) {
    m().out(0x61, m().in(0x61) & ~0x03);  // gate and speaker off
    m().out(0x43, 0xB0);                  // counter 2, mode 0
    m().out(0x42, uint8_t(11932));
    m().out(0x42, uint8_t(11932 >> 8));  // 10 ms
    EXPECT_EQ(m().in(0x61) & 0x20, 0);   // OUT2 low, held by the gate
    const uint8_t keep = m().in(0x61);
    m().out(0x61, keep | 0x01);
    const Time t0 = m().now();
    while (!(m().in(0x61) & 0x20)) {}
    EXPECT_NEAR(micros_since(t0), 10000.0, 3.0);
    EXPECT_EQ(m().in(0x61) & 0x0F, (keep | 0x01) & 0x0F);  // the written bits read back

    // Mode 3 at 1 kHz: 200 changes of OUT2 in 100 ms.
    m().out(0x43, 0xB6);
    m().out(0x42, uint8_t(1193));
    m().out(0x42, uint8_t(1193 >> 8));
    m().out(0x61, m().in(0x61) | 0x03);  // speaker on
    int changes = 0;
    bool last = m().in(0x61) & 0x20;
    const Time t1 = m().now();
    while (micros_since(t1) < 100000) {
        const bool b = m().in(0x61) & 0x20;
        changes += b != last;
        last = b;
    }
    EXPECT_NEAR(changes, 200, 1);
}

}  // namespace
}  // namespace machine
