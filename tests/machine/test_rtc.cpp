// The real-time clock at ports 70h/71h, the CMOS RAM and the BIOS's int 1Ah,
// with the user tick (int 1Ch) that the BIOS timer calls.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "machine/core/clock.h"
#include "machine/devices/rtc.h"
#include "machine/firmware/bios.h"
#include "machine_test.h"

namespace machine {
namespace {

using test::probe;

class RealTimeClock : public test::MachineTest {
protected:
    void boot_at(DateTime t) {
        cfg.boot_time = t;
        boot();
    }
    uint8_t cmos(uint8_t index) {
        m().out(0x70, index);
        return m().in(0x71);
    }
    void set_cmos(uint8_t index, uint8_t v) {
        m().out(0x70, index);
        m().out(0x71, v);
    }
    Regs int1a(uint8_t ah, uint16_t cx = 0, uint16_t dx = 0) {
        Regs r;
        r.set_ah(ah);
        r.set_cx(cx);
        r.set_dx(dx);
        m().int86(0x1A, r);
        return r;
    }
    static Time seconds(double s) { return Time(s * kPitHz * 65536.0); }
};

TEST_F(RealTimeClock, BiosTicksAndTheRtcAgreeWithTheMachineClockAcrossMidnight) {
    boot_at({1999, 12, 31, 23, 59, 58});
    const uint32_t at_boot = uint32_t(86398ull * kPitHz / 65536);
    EXPECT_EQ(m().bios_ticks(), at_boot);
    EXPECT_EQ(cmos(0x04), 0x23);
    EXPECT_EQ(cmos(0x00), 0x58);

    run_for(seconds(5.0));  // the BIOS's own timer handler counts the ticks
    const Regs ticks = int1a(0x00);
    EXPECT_EQ(ticks.al(), 1);  // midnight passed
    const uint32_t counted = uint32_t(ticks.cx()) << 16 | ticks.dx();
    const double expected = at_boot + 5.0 * kPitHz / 65536 - bda::kTicksPerDay;
    EXPECT_NEAR(counted, expected, 1.0);
    EXPECT_EQ(int1a(0x00).al(), 0);  // the flag is cleared by reading it

    const Regs time = int1a(0x02);
    EXPECT_FALSE(time.cf);
    EXPECT_EQ(time.cx(), 0x0000);     // 00:00
    EXPECT_EQ(time.dx() >> 8, 0x03);  // :03
    const Regs date = int1a(0x04);
    EXPECT_EQ(date.cx(), 0x2000);  // century 20, year 00
    EXPECT_EQ(date.dx(), 0x0101);  // January 1st
    EXPECT_EQ(cmos(0x06), 7);      // a Saturday
}

TEST_F(RealTimeClock, UpdateInProgressPrecedesEachNewSecond) {
    while (!(cmos(0x0A) & 0x80)) {}
    const uint8_t before = cmos(0x00);
    const Time uip = m().now();
    uint8_t now;
    while ((now = cmos(0x00)) == before) {}
    EXPECT_NEAR(to_seconds(m().now() - uip) * 1e6, 2228.0, 5.0);
    EXPECT_EQ(cmos(0x0A) & 0x80, 0);
    EXPECT_EQ(now, 0x01);
    // Register C: an update has ended since it was last read; reading clears it.
    EXPECT_EQ(cmos(0x0C) & 0x10, 0x10);
    EXPECT_EQ(cmos(0x0C), 0);
    EXPECT_EQ(cmos(0x0D), 0x80);  // the battery is good
}

TEST_F(RealTimeClock, SetHoldsTheClockAndTheFormatFollowsRegisterB) {
    set_cmos(0x0B, 0x80 | 0x04);  // SET, binary, 12-hour
    set_cmos(0x04, 0x80 | 11);    // 11 PM
    set_cmos(0x02, 59);
    set_cmos(0x00, 59);
    run_for(seconds(3.0));
    EXPECT_EQ(cmos(0x00), 59);  // held
    set_cmos(0x0B, 0x04);       // running again
    run_for(seconds(1.5));
    EXPECT_EQ(cmos(0x04), 12);  // 12 AM, binary: midnight
    EXPECT_EQ(cmos(0x02), 0);
    EXPECT_EQ(cmos(0x07), 4);  // the next day
    set_cmos(0x0B, 0x02);      // back to BCD, 24-hour
    EXPECT_EQ(cmos(0x04), 0x00);
}

TEST_F(RealTimeClock, Int1aSetsTheTimeAndDate) {
    int1a(0x05, 0x2024, 0x0229);  // 2024-02-29
    int1a(0x03, 0x2359, 0x5900);  // 23:59:59
    int1a(0x01, 0x0012, 0x3456);
    run_for(seconds(1.5));
    EXPECT_EQ(int1a(0x04).dx(), 0x0301);  // a leap day, then March 1st
    EXPECT_EQ(int1a(0x04).cx(), 0x2024);
    EXPECT_EQ(int1a(0x02).cx(), 0x0000);
    const Regs t = int1a(0x00);
    EXPECT_NEAR(uint32_t(t.cx()) << 16 | t.dx(), 0x123456 + 1.5 * kPitHz / 65536, 1.0);
    EXPECT_EQ(t.al(), 0);         // the BIOS count was set, not wrapped
    EXPECT_TRUE(int1a(0x06).cf);  // no alarm without IRQ 8
}

TEST_F(RealTimeClock, CmosRamHoldsTheSetUp) {
    EXPECT_EQ(cmos(0x15) | cmos(0x16) << 8, 640);
    EXPECT_EQ(cmos(0x17) | cmos(0x18) << 8, int(cfg.heap_size / 1024));
    uint16_t sum = 0;
    for (uint8_t i = 0x10; i <= 0x2D; ++i) sum = uint16_t(sum + cmos(i));
    EXPECT_EQ(cmos(0x2E) << 8 | cmos(0x2F), sum);
    EXPECT_EQ(cmos(0x32), 0x19);
    set_cmos(0x80 | 0x40, 0xA5);  // bit 7 of the index masks NMI
    EXPECT_EQ(cmos(0x40), 0xA5);
}

// Periodic interrupt rates of register A with the 32.768 kHz time base, as
// the MC146818 datasheet's table gives them (86Box nvr_at.c agrees): rates 1
// and 2 are the divider's 7th and 8th stages, 3-15 count down from 8192 Hz.
TEST(RtcChip, PeriodicFlagFollowsTheDatasheetRateTable) {
    struct Rate {
        uint8_t rs;
        double us;
    };
    for (const Rate r :
         {Rate{1, 3906.25}, Rate{2, 7812.5}, Rate{3, 122.0703125}, Rate{6, 976.5625}, Rate{15, 500000}}) {
        Rtc rtc;
        rtc.reset({}, 0, 0);
        rtc.set_reg(0x0A, uint8_t(0x20 | r.rs), 0);
        const Time period = Time(r.us * 1e-6 * kPitHz * 65536.0);
        EXPECT_EQ(rtc.reg(0x0C, period - kOneClock) & 0x40, 0) << "rate " << int(r.rs);
        EXPECT_EQ(rtc.reg(0x0C, period + kOneClock) & 0x40, 0x40) << "rate " << int(r.rs);
    }
}

// Datasheet, register B: "UIE is cleared when the SET bit goes high"; SET
// inhibits updates but the divider chain runs on, so the update after SET
// is released comes at the old phase (86Box nvr_at.c does the same).
TEST(RtcChip, SetClearsUieAndReleasingItKeepsTheUpdatePhase) {
    Rtc rtc;
    rtc.reset({1994, 1, 3, 10, 0, 0}, 0, 0);
    rtc.set_reg(0x0B, 0x12, 0);  // UIE, 24-hour BCD
    rtc.set_reg(0x0B, 0x92, Rtc::kSecond / 10 * 3);
    EXPECT_EQ(rtc.reg(0x0B, Rtc::kSecond / 10 * 3), 0x82);
    rtc.set_reg(0x0B, 0x92, Rtc::kSecond / 10 * 4);  // SET already high: UIE stays as written
    EXPECT_EQ(rtc.reg(0x0B, Rtc::kSecond / 10 * 4), 0x92);
    rtc.set_reg(0x0B, 0x02, Rtc::kSecond / 10 * 7);
    EXPECT_EQ(rtc.reg(0x00, Rtc::kSecond - kOneClock), 0x00);
    EXPECT_EQ(rtc.reg(0x00, Rtc::kSecond + kOneClock), 0x01);  // one second after the last, not after the release
    EXPECT_EQ(rtc.reg(0x00, Rtc::kSecond * 2 + kOneClock), 0x02);
}

// The chip counts years 00-99 and takes every fourth, 00 included, as a
// leap year; 32h is plain CMOS RAM that the firmware moves on (the chip does
// not), so int 1Ah 04h gives century 20 after 1999.
TEST_F(RealTimeClock, CenturyByteIsFirmwareRamAndYear00IsALeapYear) {
    boot_at({1999, 12, 31, 23, 59, 59});
    run_for(seconds(1.5));
    EXPECT_EQ(cmos(0x09), 0x00);
    EXPECT_EQ(cmos(0x32), 0x19);  // the chip left it alone
    EXPECT_EQ(int1a(0x04).cx(), 0x2000);
    EXPECT_EQ(cmos(0x32), 0x20);  // the firmware moved it on
    set_cmos(0x32, 0x19);         // RAM: the calendar does not follow it
    EXPECT_EQ(cmos(0x09), 0x00);
    set_cmos(0x0B, 0x82);
    set_cmos(0x08, 0x02);
    set_cmos(0x07, 0x28);
    set_cmos(0x04, 0x23);
    set_cmos(0x02, 0x59);
    set_cmos(0x00, 0x59);
    set_cmos(0x0B, 0x02);
    run_for(seconds(1.5));
    EXPECT_EQ(cmos(0x07), 0x29);  // 29 February of year 00, whatever 32h holds
    EXPECT_EQ(cmos(0x08), 0x02);
}

// The time registers hold what was written, invalid or not, until the next
// update rewrites them (datasheet: the update of invalid values is
// undefined; here the count goes on from the nearest valid time).
TEST_F(RealTimeClock, InvalidDateReadsBackAsWrittenUntilTheNextUpdate) {
    boot_at({1994, 2, 10, 12, 0, 0});
    set_cmos(0x0B, 0x82);  // SET
    set_cmos(0x07, 0x31);  // 31 February
    set_cmos(0x00, 0x7A);  // not BCD
    run_for(seconds(2.0));
    EXPECT_EQ(cmos(0x07), 0x31);
    EXPECT_EQ(cmos(0x00), 0x7A);
    set_cmos(0x0B, 0x02);
    EXPECT_EQ(cmos(0x07), 0x31);  // until the update
    run_for(seconds(1.1));
    EXPECT_EQ(cmos(0x07), 0x28);
    EXPECT_EQ(cmos(0x08), 0x02);
}

// A poll of 71h paced by pauses sees each change of the register when it
// comes, within a pass of the loop, not at the next device event.
TEST_F(RealTimeClock, APausedPollSeesEachChangeOfTheRegisterInTime) {
    struct Case {
        const char* name;
        uint8_t index, mask;
        bool each_set;              // every read with the bits set counts (flags cleared by reading)
        double span_s;              // how long it polls
        std::vector<double> cycle;  // the intervals between changes, in us, repeating
    };
    const Case cases[] = {
        {"UIP rises and falls", 0x0A, 0x80, false, 10.0, {2228.0, 1e6 - 2228.0}},
        {"periodic flag at 1024 Hz", 0x0C, 0x40, true, 0.05, {976.5625}},
        {"seconds", 0x00, 0xFF, false, 5.0, {1e6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        m().out(0x21, 0xFF);  // no interrupts in between
        std::vector<Time> changes;
        uint8_t last = cmos(c.index) & c.mask;
        const Time end = m().now() + seconds(c.span_s);
        while (m().now() < end) {
            m().relax();
            const uint8_t v = cmos(c.index) & c.mask;
            if (c.each_set ? v != 0 : v != last) changes.push_back(m().now());
            last = v;
        }
        const size_t expected =
            size_t(c.span_s * 1e6 / (std::accumulate(c.cycle.begin(), c.cycle.end(), 0.0) / double(c.cycle.size())));
        EXPECT_GE(changes.size() + 1, expected);
        for (size_t i = 1; i < changes.size(); ++i)
            EXPECT_NEAR(to_seconds(changes[i] - changes[i - 1]) * 1e6, c.cycle[(i - 1) % c.cycle.size()], 4.0) << i;
    }
}

// int 1Ah 02h waits out an update that is under way: at most its 2228 us.
TEST_F(RealTimeClock, Int1aReadsTheTimeAtTheEndOfAnUpdate) {
    while (!(cmos(0x0A) & 0x80)) {}
    const Time start = m().now();
    const Regs r = int1a(0x02);
    EXPECT_FALSE(r.cf);
    EXPECT_EQ(r.dx() >> 8, 0x01);
    EXPECT_LE(m().now() - start, Clock::micros(2228 + 20));
}

// The BIOS timer calls int 1Ch at every tick; a protected-mode handler set
// with DOS 25h gets it, in protected mode, as a DPMI host passes it up.
TEST_F(RealTimeClock, ProtectedModeUserTickHookRunsAtEveryTick) {
    m().set_pm_vector(0x1C, m().pm_routine([](IntFrame& f) { probe.record(f); }));
    run_for(clocks(65536 * 5 + 100));
    ASSERT_EQ(probe.count(0x1C), 5u);
    EXPECT_FALSE(probe.calls[0].real_mode);
    EXPECT_EQ(m().bios_ticks(), 5u);
}

}  // namespace
}  // namespace machine
