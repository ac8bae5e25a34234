#include "machine/pit.h"

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(
    Modes, PitSequence,
    ::testing::Values(
        // mode 3, even: two halves, each falling by two
        Sequence{0x36, 6, {6, 4, 2, 6, 4, 2}},
        // mode 3, odd: the high half takes (N+1)/2 clocks, the low (N-1)/2
        Sequence{0x36, 5, {5, 4, 2, 5, 2}},
        Sequence{0x36, 7, {7, 6, 4, 2, 7, 4, 2}},
        // mode 2: falls by one to 1, then reloads
        Sequence{0x34, 4, {4, 3, 2, 1}}));

TEST(Pit, CountZeroIs65536) {
    Pit p;
    p.reset(0);
    load(p, 0x36, 0, 0);
    EXPECT_EQ(p.reload(), 65536u);
    EXPECT_EQ(latch_and_read(p, 0), 0);             // 65536 reads as 0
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
    EXPECT_EQ(p.next_event(), kNever);      // stopped
    p.write(0x40, 0xE8, clocks(400));       // low byte alone does not start it
    EXPECT_EQ(p.next_event(), kNever);
    p.write(0x40, 0x03, clocks(500));       // 03E8h = 1000
    EXPECT_EQ(p.next_event(), clocks(1500)); // a full count after the load
}

TEST(Pit, IrqOncePerPeriodAndNewCountAtTheEndOfThePeriod) {
    Pit p;
    p.reset(0);
    load(p, 0x36, 100, 0);
    int irqs = 0;
    for (Time t = 0; t <= clocks(1000); t += kOneClock) irqs += p.fire(t);
    EXPECT_EQ(irqs, 10);
    // A count written without a command takes effect at the next edge.
    p.write(0x40, 50, clocks(1010));
    p.write(0x40, 0, clocks(1010));
    EXPECT_EQ(p.next_event(), clocks(1100));
    EXPECT_TRUE(p.fire(clocks(1100)));
    EXPECT_EQ(p.next_event(), clocks(1150));
}

TEST(Pit, OddMomentsLoadOnTheNextClock) {
    Pit p;
    p.reset(0);
    load(p, 0x34, 10, kOneClock / 2);
    EXPECT_EQ(p.next_event(), clocks(11));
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

}  // namespace
}  // namespace machine
