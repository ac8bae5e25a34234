// Interrupt delivery, the interrupt flag, the two modes and their vector
// tables, code addresses and the extender's defaults.
#include <gtest/gtest.h>

#include <string>

#include "machine/firmware/bios.h"
#include "machine/core/clock.h"
#include "machine_test.h"

namespace machine {
namespace {

using test::probe;

class Cpu : public test::MachineTest {
protected:
    void hook_timer() { m().set_pm_vector(0x08, m().pm_routine(test::recording_handler)); }
    // Runs until IRQ 0 is requested but not yet taken (interrupts off).
    void request_irq0() {
        m().disable_interrupts();
        const uint32_t before = m().bios_ticks();
        run_for(clocks(65536));
        EXPECT_EQ(m().bios_ticks(), before);
    }
};

// A long real-mode service: a software interrupt whose real-mode code lets
// time pass, so that interrupts arrive in real mode.
void long_service(IntFrame& f) {
    probe.record(f);
    probe.m->enable_interrupts();  // STI, as services do
    probe.m->pass_time(clocks(65536 * 2));
}

TEST_F(Cpu, ProtectedModeHandlerRunsWithInterruptsOffAndReturnRestoresThem) {
    hook_timer();
    run_for(clocks(65536 + 10));
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_FALSE(probe.calls[0].if_flag);
    EXPECT_FALSE(probe.calls[0].real_mode);
    EXPECT_EQ(probe.calls[0].cs, FarPtr(m().pm_routine(test::recording_handler)).seg);
    EXPECT_TRUE(m().interrupts_enabled());
    EXPECT_EQ(m().interrupt_counts()[0x08].protected_mode, 1u);
}

TEST_F(Cpu, EnableTakesWhatIsPending) {
    hook_timer();
    request_irq0();
    EXPECT_TRUE(probe.calls.empty());
    m().enable_interrupts();
    EXPECT_TRUE(probe.calls.empty());  // the STI's shadow: one boundary more
    m().boundary(1);
    EXPECT_EQ(probe.calls.size(), 1u);  // at the next instruction
}

TEST_F(Cpu, InterruptInRealModeGoesToTheRealModeVector) {
    const uint16_t twin = rm_code(test::recording_handler);
    m().set_rm_vector(0x08, {twin, 0});
    hook_timer();
    const uint16_t service = rm_code(long_service);
    m().set_rm_vector(0x60, {service, 0});
    Regs r;
    m().int86(0x60, r);  // not hooked in protected mode: reflected
    ASSERT_GE(probe.calls.size(), 2u);
    EXPECT_TRUE(probe.calls[0].real_mode);  // the service itself
    for (size_t i = 1; i < probe.calls.size(); ++i) {
        EXPECT_TRUE(probe.calls[i].real_mode);
        EXPECT_EQ(probe.calls[i].cs, twin);  // the twin finds its data from cs
    }
    EXPECT_FALSE(m().real_mode());
    EXPECT_EQ(m().interrupt_counts()[0x08].real_mode, probe.calls.size() - 1);
    EXPECT_EQ(m().interrupt_counts()[0x08].protected_mode, 0u);
}

TEST_F(Cpu, DefaultHardwareHandlerPassesToTheRealModeHandlerOfStartUp) {
    // The program points the real-mode vector elsewhere; a protected-mode
    // IRQ 0 still reaches the BIOS handler that was there at start.
    m().set_rm_vector(0x08, {rm_code(test::recording_handler), 0});
    run_for(clocks(65536 * 5 + 10));
    EXPECT_EQ(m().bios_ticks(), 5u);
    EXPECT_TRUE(probe.calls.empty());
    EXPECT_EQ(m().interrupt_counts()[0x08].protected_mode, 5u);
}

TEST_F(Cpu, IretByteReturnsAtOnce) {
    uint16_t seg = 0, sel = 0, largest = 0;
    ASSERT_TRUE(m().dpmi_alloc_dos(1, seg, sel, largest));
    *m().ptr(uint32_t(seg) * 16) = 0xCF;
    m().set_rm_vector(0x61, {seg, 0});
    Regs r;
    r.eax = 0x1234;
    m().int86(0x61, r);
    EXPECT_EQ(r.eax, 0x1234u);
}

TEST_F(Cpu, UnknownCodeHaltsNamingVectorAndAddress) {
    m().set_pm_vector(0x08, {0x1234, 0x5678});
    try {
        run_for(clocks(70000));
        FAIL() << "no halt";
    } catch (const MachineHalt& h) {
        EXPECT_STREQ(h.what(), "interrupt 08h: protected-mode vector 1234:00005678 points at no known code");
    }
    m().set_rm_vector(0x62, {0x2000, 0x0010});
    Regs r;
    try {
        m().int86(0x62, r);
        FAIL() << "no halt";
    } catch (const MachineHalt& h) {
        EXPECT_EQ(std::string(h.what()).rfind(
                      "interrupt 62h: real-mode vector 2000:0010 (linear 20010h) points at no known code", 0),
                  0u)
            << h.what();
    }
}

TEST_F(Cpu, DamagedStubIsNotCode) {
    const uint16_t seg = rm_code(test::recording_handler);
    m().ptr(uint32_t(seg) * 16)[4] ^= 1;  // another routine index, check byte now wrong
    m().set_rm_vector(0x63, {seg, 0});
    Regs r;
    EXPECT_THROW(m().int86(0x63, r), MachineHalt);
}

TEST_F(Cpu, Dos35hReportsTheRealModeHandlerOfUnhookedSoftwareInterrupts) {
    const FarPtr rm10 = m().rm_vector(0x10);
    const FarPtr pm10 = m().pm_vector(0x10);
    EXPECT_EQ(pm10.off, uint32_t(rm10.seg) * 16 + rm10.off);
    // Hardware vectors show the extender's handler, which can be chained to.
    const FarPtr pm08 = m().pm_vector(0x08);
    EXPECT_NE(pm08.off, uint32_t(m().rm_vector(0x08).seg) * 16);
    // Hooking and putting back what 35h gave leaves the machine as it was.
    m().set_pm_vector(0x10, m().pm_routine(test::recording_handler));
    m().set_pm_vector(0x10, pm10);
    m().set_rm_vector(0x10, {0x1234, 0});
    EXPECT_EQ(m().pm_vector(0x10).off, 0x12340u);  // follows the real-mode vector
    m().set_rm_vector(0x10, rm10);
    EXPECT_EQ(m().state().pm_vectors, m().boot_state().pm_vectors);
}

struct MouseCase {
    MouseKind kind;
    bool offset_zero, iret_byte;
};
class MouseVector : public test::MachineTest, public ::testing::WithParamInterface<MouseCase> {
    void SetUp() override {
        cfg.mouse = GetParam().kind;
        boot();
    }
};

TEST_P(MouseVector, ShowsWhetherADriverIsLoaded) {
    const FarPtr p = m().pm_vector(0x33);
    EXPECT_EQ(p.off == 0, GetParam().offset_zero);
    EXPECT_EQ(*m().ptr(p.off) == 0xCF, GetParam().iret_byte);
}
INSTANTIATE_TEST_SUITE_P(Kinds, MouseVector,
                         ::testing::Values(MouseCase{MouseKind::present, false, false},
                                           MouseCase{MouseKind::absent_zero, true, false},
                                           MouseCase{MouseKind::absent_iret, false, true}));

// A protected-mode timer handler that chains to the previous handler.
FarPtr g_old_timer;
void chaining_timer(IntFrame& f) {
    probe.record(f);
    probe.m->call_as_interrupt(g_old_timer, f);  // the BIOS handler sends the EOI
}
bool g_if_in_chain = false;
void if_probe(IntFrame&) {
    g_if_in_chain = probe.m->interrupts_enabled();
    probe.m->out(0x20, 0x20);
}

TEST_F(Cpu, ChainingCallsThePreviousHandlerWithInterruptsEnabled) {
    g_old_timer = m().pm_vector(0x08);
    m().set_pm_vector(0x08, m().pm_routine(chaining_timer));
    run_for(clocks(65536 * 3 + 10));
    EXPECT_EQ(probe.count(0x08), 3u);
    EXPECT_EQ(m().bios_ticks(), 3u);
    g_old_timer = m().pm_routine(if_probe);
    run_for(clocks(65536));
    EXPECT_TRUE(g_if_in_chain);
}

TEST_F(Cpu, RelaxJumpsToTheNextEvent) {
    hook_timer();
    program_pit(0x34, 5000);
    const Time loaded = m().now();
    int pauses = 0;
    while (probe.calls.empty()) {
        m().relax();
        ++pauses;
    }
    EXPECT_LE(pauses, 3);  // from event to event, not pause by pause
    // The IRQ came at the first whole clock after loading plus 5000; the
    // handler saw it after the CPU's entry, under two clocks.
    const Time edge = ((loaded + kOneClock - 1) & ~(kOneClock - 1)) + clocks(5000);
    EXPECT_GE(probe.calls[0].time, edge);
    EXPECT_LT(probe.calls[0].time, edge + clocks(2));
}

TEST_F(Cpu, BiosClockKeepsTimeOverTenMinutes) {
    run_for(clocks(uint64_t(kPitHz) * 600));
    const double expected = 600.0 * kPitHz / 65536.0;
    EXPECT_NEAR(m().bios_ticks(), expected, expected * 0.001);
    EXPECT_EQ(m().interrupt_counts()[0x1C].real_mode, m().bios_ticks());
}

TEST_F(Cpu, BiosClockWrapsAtMidnight) {
    *reinterpret_cast<uint32_t*>(m().ptr(bda::kTicks, 4)) = bda::kTicksPerDay - 1;
    run_for(clocks(65536 + 10));
    EXPECT_EQ(m().bios_ticks(), 0u);
    EXPECT_EQ(*m().ptr(bda::kMidnight), 1);
}

TEST(ClockTime, MicrosecondsConvertExactlyFarBeyondAnHour) {
    EXPECT_EQ(Clock::micros(1000000), clocks(kPitHz));
    EXPECT_EQ(Clock::micros(500), clocks(kPitHz) / 2000);
    // Past about 236 s a product of microseconds and PIT clocks in 48.16
    // would no longer fit in 64 bits.
    EXPECT_EQ(Clock::micros(300'000'000), clocks(uint64_t(kPitHz) * 300));
}

TEST_F(Cpu, PortAccessAndCostsAdvanceTheClock) {
    const Time t0 = m().now();
    m().in(0x21);
    const Time port = m().now() - t0;
    EXPECT_NEAR(to_seconds(port), 1e-6, 1e-8);
    const Time t1 = m().now();
    m().boundary(66000);  // a millisecond at 66 MHz
    EXPECT_NEAR(to_seconds(m().now() - t1), 1e-3, 1e-8);
}

}  // namespace
}  // namespace machine
