// Time on the machine: string operations and the program's work run in
// pieces so that interrupts come when they are due, and busy-waits see the
// port changes they wait for.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/core/clock.h"
#include "machine/devices/gameport.h"
#include "machine_test.h"

namespace machine {
namespace {

using test::probe;

constexpr uint32_t kBytes = 64512;  // the frame loop's copy, 16128 dwords

// What the timer handler saw of the destination when it ran.
struct Seen {
    bool called = false;
    Time at = 0;
    uint32_t done = 0;  // leading bytes already written
};
Seen g_seen;
const uint8_t* g_dst = nullptr;

void copy_watcher(IntFrame&) {
    g_seen.called = true;
    g_seen.at = probe.m->now();
    uint32_t n = 0;
    while (n < kBytes && g_dst[n] != 0) ++n;
    g_seen.done = n;
    probe.m->out(0x20, 0x20);
}

class StringPieces : public test::MachineTest {};

TEST_F(StringPieces, AnIrqDuringARepIsTakenBetweenIterations) {
    struct Case {
        const char* name;
        bool stos;
        uint32_t dst;
    };
    for (const Case& c : {Case{"movsd to video memory", false, 0xA0000}, Case{"stosd to video memory", true, 0xA0000},
                          Case{"movsd to memory", false, 0x120000}}) {
        SCOPED_TRACE(c.name);
        boot();
        g_seen = {};
        uint8_t* dst = m().ptr(c.dst, kBytes);
        uint8_t* src = m().ptr(0x110000, kBytes);
        g_dst = dst;
        std::memset(dst, 0, kBytes);
        std::memset(src, 0xAB, kBytes);
        m().set_pm_vector(0x08, m().pm_routine(copy_watcher));
        program_pit(0x30, 100);  // mode 0: IRQ 0 once, 100 clocks from now
        const Time due = m().now() + clocks(101);
        if (c.stos) m().rep_stos(dst, 0xABABABABu, kBytes / 4, 4);
        else m().rep_movs(dst, src, kBytes / 4, 4);

        ASSERT_TRUE(g_seen.called);
        EXPECT_LE(g_seen.at, due + Clock::micros(5));
        EXPECT_LE(m().timing().irq[0].max, Clock::micros(5));
        // The handler saw the copy as far as it had got, in whole dwords.
        EXPECT_GT(g_seen.done, 0u);
        EXPECT_LT(g_seen.done, kBytes / 2);
        EXPECT_EQ(g_seen.done % 4, 0u);
        // And the rest followed.
        uint32_t whole = 0;
        while (whole < kBytes && dst[whole] == 0xAB) ++whole;
        EXPECT_EQ(whole, kBytes);
    }
}

TEST_F(StringPieces, WorkIsChargedUpToTheInterruptAndThenGoesOn) {
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    program_pit(0x30, 100);
    const Time start = m().now();
    const Time due = start + clocks(101);
    m().work(660000);  // 10 ms at 66 MHz
    ASSERT_EQ(probe.count(0x08), 1u);
    EXPECT_LE(probe.calls[0].time, due + Clock::micros(5));
    EXPECT_GE(m().now() - start, Clock::micros(10000));
    EXPECT_LE(m().now() - start, Clock::micros(10010));
}

class RelaxedWaits : public test::MachineTest {};

// Waits for display enable to change, one after another from a retrace to
// the next: none skips a change, so there are two for every displayed line
// and the one at the top of the picture where the first wait ends.
TEST_F(RelaxedWaits, AWaitForDisplayEnableEndsAtItsChange) {
    test::set_mode(m(), 0x13);
    m().out(0x21, 0xFF);  // no interrupts in between
    while (!(m().in(0x3DA) & 8)) m().relax();
    while (m().in(0x3DA) & 8) m().relax();
    const uint64_t frame = m().frames();
    int waits = 0;
    while (m().frames() == frame) {
        const uint8_t before = m().in(0x3DA) & 1;
        while ((m().in(0x3DA) & 1) == before) m().relax();
        ++waits;
    }
    EXPECT_EQ(waits, 2 * 400 + 1);  // mode 13h shows 400 lines
}

// A wait for the retrace bit from the middle of the picture ends where the
// retrace starts, though it pauses at every change of display enable on the
// way, since a loop of one read a pass may be counting those.
TEST_F(RelaxedWaits, AWaitForTheRetraceEndsAtItsStart) {
    test::set_mode(m(), 0x13);
    m().out(0x21, 0xFF);
    test::RetraceLog log;
    m().set_frame_listener(&log);
    while (!(m().in(0x3DA) & 8)) m().relax();
    while (m().in(0x3DA) & 8) m().relax();
    m().pass_time(Clock::micros(5000));
    while (!(m().in(0x3DA) & 8)) m().relax();
    m().set_frame_listener(nullptr);
    ASSERT_FALSE(log.retraces.empty());
    EXPECT_LE(m().now() - log.retraces.back(), Clock::micros(2));
}

// One read of 3DAh a pass, counting the edges of display enable: each edge
// is seen, so 40 of them take 20 lines (31.8 us each in mode 13h), not the
// frames that a jump to the next device event would make of them.
TEST_F(RelaxedWaits, AnEdgeCounterOfOneReadAPassSeesEveryEdge) {
    test::set_mode(m(), 0x13);
    m().out(0x21, 0xFF);
    while (!(m().in(0x3DA) & 8)) m().relax();
    while (m().in(0x3DA) & 8) m().relax();
    m().pass_time(Clock::micros(3000));  // into the picture
    const Time start = m().now();
    uint8_t last = m().in(0x3DA) & 1;
    for (int edges = 0; edges < 40;) {
        m().relax();
        const uint8_t v = m().in(0x3DA) & 1;
        edges += v != last;
        last = v;
    }
    const double us = to_seconds(m().now() - start) * 1e6;
    EXPECT_GT(us, 600.0);
    EXPECT_LT(us, 650.0);
}

TEST_F(RelaxedWaits, AOneShotEndIsSeenWithinTwoMicroseconds) {
    for (double v : {-1.0, 0.0, 0.3, 1.0}) {
        Input in{};
        in.kind = Input::Kind::joy_connect;
        m().apply_input(in);
        in.kind = Input::Kind::joy_axis;
        in.value = v;
        m().apply_input(in);
        m().out(0x201, 0xFF);
        const Time start = m().now();
        while (m().in(0x201) & 1) m().relax();
        const Time took = m().now() - start;
        EXPECT_GE(took, GamePort::pulse(v)) << v;
        EXPECT_LE(took, GamePort::pulse(v) + Clock::micros(2)) << v;
    }
}

TEST_F(RelaxedWaits, APolledCountIsSeenWithinAFewClocks) {
    m().out(0x21, 0xFF);
    program_pit(0x34, 20000);  // mode 2, one period of 20000 clocks
    uint16_t count;
    for (;;) {
        m().out(0x43, 0x00);
        count = uint16_t(m().in(0x40) | m().in(0x40) << 8);
        if (count <= 10000) break;
        m().relax();
    }
    EXPECT_GE(count, 10000 - 8);
}

}  // namespace
}  // namespace machine
