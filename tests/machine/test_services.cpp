// How the machine wires DOS (critical errors, Ctrl-Break), the mouse driver
// and the game port, and the machine as a whole: power-off, its state
// against the boot state, determinism and paced time.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>

#include "machine_test.h"

namespace machine {
namespace {

using test::probe;

uint8_t g_answer = 3;
uint8_t g_code = 0xFF;
void critical_handler(IntFrame& f) {
    probe.record(f);
    g_code = uint8_t(f.regs.edi);
    f.regs.set_al(g_answer);
}
void break_handler(IntFrame& f) {
    probe.record(f);
    probe.m->out(0x20, 0x20);
}

Input input(Input::Kind k) {
    Input in{};
    in.kind = k;
    return in;
}

class Services : public test::DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        std::ofstream(dir / "DATA.BIN") << "0123456789";
        g_answer = 3;
        g_code = 0xFF;
    }
    int open_data() {
        const auto r = m().dos_open("data.bin", 0);
        EXPECT_TRUE(r.ok);
        return int(r.value);
    }
    // A read of the data file under the fault `f`.
    Machine::DosResult faulty_read(const Fault& f) {
        m().add_fault(f);
        const int h = open_data();
        char buf[4];
        return m().dos_read(h, buf, 4);
    }
};

TEST_F(Services, CriticalErrorGoesToTheRealModeHandlerWithTheCode) {
    m().set_rm_vector(0x24, {rm_code(critical_handler), 0});
    m().set_pm_vector(0x24, m().pm_routine(critical_handler));
    Fault f;
    f.code = 0x0C;
    const auto r = faulty_read(f);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 83);  // failed by the handler's answer
    EXPECT_EQ(g_code, 0x0C);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_TRUE(probe.calls[0].real_mode);
    EXPECT_FALSE(probe.calls[0].if_flag);
    EXPECT_EQ(m().interrupt_counts()[0x24].real_mode, 1u);
    EXPECT_FALSE(m().real_mode());
    EXPECT_TRUE(m().interrupts_enabled());
}

TEST_F(Services, FaultMayAskForTheProtectedModeHandler) {
    m().set_pm_vector(0x24, m().pm_routine(critical_handler));
    Fault f;
    f.to_protected_mode = true;
    EXPECT_FALSE(faulty_read(f).ok);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_FALSE(probe.calls[0].real_mode);
    EXPECT_EQ(m().interrupt_counts()[0x24].protected_mode, 1u);
}

TEST_F(Services, RetryAnswerTriesAgain) {
    m().set_rm_vector(0x24, {rm_code(critical_handler), 0});
    g_answer = 1;
    Fault f;
    f.count = 2;
    EXPECT_TRUE(faulty_read(f).ok);
    EXPECT_EQ(probe.count(0x24), 2u);
}

// A fault planned in the configuration fails exactly its count of attempts.
TEST_F(Services, PlannedFaultFailsItsCountOfAttempts) {
    Fault f;
    f.count = 2;
    cfg.faults = {f};
    boot();
    m().set_rm_vector(0x24, {rm_code(critical_handler), 0});
    const int h = open_data();
    char buf[4];
    EXPECT_FALSE(m().dos_read(h, buf, 4).ok);
    EXPECT_FALSE(m().dos_read(h, buf, 4).ok);
    EXPECT_TRUE(m().dos_read(h, buf, 4).ok);
    EXPECT_EQ(probe.count(0x24), 2u);
}

TEST_F(Services, PendingBreakRaisesInt23AtTheNextDosCall) {
    m().set_rm_vector(0x23, {rm_code(break_handler), 0});
    m().apply_input(input(Input::Kind::ctrl_break));
    run_for(clocks(100000));
    EXPECT_EQ(probe.count(0x23), 0u);  // nothing until DOS is called
    const int h = open_data();
    ASSERT_EQ(probe.count(0x23), 1u);
    EXPECT_TRUE(probe.calls[0].real_mode);
    EXPECT_TRUE(m().dos_close(h).ok);
    EXPECT_EQ(probe.count(0x23), 1u);  // once per break
}

TEST_F(Services, DefaultBreakHandlerEndsTheProgram) {
    m().apply_input(input(Input::Kind::ctrl_break));
    try {
        m().dos_open("data.bin", 0);
        FAIL();
    } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, ProgramExit::kBreakStatus);
    }
}

TEST_F(Services, CtrlBreakOnTheKeyboardReachesDosThroughTheBios) {
    m().set_rm_vector(0x23, {rm_code(break_handler), 0});
    Input keys = input(Input::Kind::scan_bytes);
    keys.bytes = {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D};
    m().apply_input(keys);
    run_for(clocks(kPitHz / 50));
    EXPECT_EQ(m().interrupt_counts()[0x1B].real_mode, 1u);
    open_data();
    EXPECT_EQ(probe.count(0x23), 1u);
}

TEST_F(Services, MouseDriverAnswersThroughInt33) {
    cfg.mouse_buttons = 2;
    boot();
    Regs r;
    m().int86(0x33, r);
    EXPECT_EQ(r.ax(), 0xFFFF);
    EXPECT_EQ(r.bx(), 2);
    Input move = input(Input::Kind::mouse_move);
    move.dx = 40;
    m().apply_input(move);
    Input press = input(Input::Kind::mouse_button);
    press.down = true;
    m().apply_input(press);
    r = Regs{};
    r.set_ax(3);
    m().int86(0x33, r);
    EXPECT_EQ(r.bx() & 1, 1);
    EXPECT_GT(r.cx(), 0);
    EXPECT_EQ(m().interrupt_counts()[0x33].protected_mode, 2u);
}

TEST_F(Services, AbsentMouseDriver) {
    cfg.mouse = MouseKind::absent_iret;
    boot();
    Regs r;
    m().int86(0x33, r);
    EXPECT_EQ(r.ax(), 0);  // IRET: nothing answered
    cfg.mouse = MouseKind::absent_zero;
    boot();
    EXPECT_THROW(m().int86(0x33, r), MachineHalt);  // a call through a null vector
}

TEST_F(Services, GamePortOnPort201) {
    Input c = input(Input::Kind::joy_connect);
    m().apply_input(c);
    Input a = input(Input::Kind::joy_axis);
    a.value = 1.0;
    m().apply_input(a);
    m().out(0x201, 0);
    EXPECT_EQ(m().in(0x201) & 0x03, 0x03);
    m().pass_time(clocks(700));             // the centred y axis has dropped, x not yet
    EXPECT_EQ(m().in(0x201) & 0x0F, 0x0D);  // stick 2 is missing: its lines stay high
}

TEST_F(Services, SwitchOffEndsTheRunAtTheNextBoundary) {
    m().switch_off();
    EXPECT_TRUE(m().switched_off());
    EXPECT_THROW(m().in(0x60), PowerOff);
    boot();
    m().post_input(input(Input::Kind::power_off));
    EXPECT_THROW(run_for(clocks(kPitHz / 35)), PowerOff);
}

TEST_F(Services, StateAtBootAndAfterChangesPutBack) {
    EXPECT_EQ(m().state().pm_vectors, m().boot_state().pm_vectors);
    EXPECT_EQ(m().boot_state().pit_mode, 3);
    EXPECT_EQ(m().boot_state().pit_count, 65536u);
    EXPECT_EQ(m().boot_state().video_mode, 3);
    EXPECT_EQ(m().boot_state().video_registers.size(), 61u);
    EXPECT_EQ(m().boot_state().dac.size(), 768u);
    const FarPtr old = m().pm_vector(0x08);
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    program_pit(0x36, 19000);
    EXPECT_NE(m().state().pm_vectors, m().boot_state().pm_vectors);
    EXPECT_EQ(m().state().pit_count, 19000u);
    m().set_pm_vector(0x08, old);
    program_pit(0x36, 0);
    const State s = m().state();
    const State& b = m().boot_state();
    EXPECT_EQ(s.pm_vectors, b.pm_vectors);
    EXPECT_EQ(s.rm_vectors, b.rm_vectors);
    EXPECT_EQ(s.pit_count, b.pit_count);
}

// The same inputs give the same run.
struct Trace : FrameListener {
    std::vector<uint64_t> seen;
    void retrace(Machine& m, uint64_t frame) override {
        Frame f;
        if (frame % 5 == 0) {
            m.capture(f);
            uint64_t h = 1469598103934665603ull;
            for (uint8_t p : f.pixels) h = (h ^ p) * 1099511628211ull;
            seen.push_back(h);
        }
        seen.push_back(m.now());
        seen.push_back(m.bios_ticks());
    }
};

std::vector<uint64_t> scripted_run(const Config& cfg) {
    Machine m(cfg);
    m.boot();
    Trace t;
    m.set_frame_listener(&t);
    test::set_mode(m, 0x13);
    Input k{};
    k.kind = Input::Kind::scan_bytes;
    k.bytes = {0x1E, 0x9E};
    for (int i = 0; i < 200; ++i) {
        m.ptr(0xA0000)[i] = uint8_t(m.in(0x40));
        if (i == 50) m.apply_input(k);
        m.relax();
    }
    for (const auto& c : m.interrupt_counts()) t.seen.push_back(c.protected_mode + 7 * c.real_mode);
    return t.seen;
}

TEST_F(Services, RunsAreDeterministic) {
    const auto a = scripted_run(cfg), b = scripted_run(cfg);
    EXPECT_GT(a.size(), 20u);
    EXPECT_EQ(a, b);
}

TEST_F(Services, PacedTimeKeepsUpWithTheWallClock) {
    cfg.paced = true;
    boot();
    test::set_mode(m(), 0x13);
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const uint64_t f0 = m().frames();
    while (m().frames() < f0 + 8) m().relax();
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double wall = double(t1.tv_sec - t0.tv_sec) + 1e-9 * double(t1.tv_nsec - t0.tv_nsec);
    // Seven frame periods at least lie between the first paced frame and the last.
    EXPECT_GE(wall, 7 / 70.09 * 0.99);
}

}  // namespace
}  // namespace machine
