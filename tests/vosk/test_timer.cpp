// The frame-synchronised timer: measuring the frame, one interrupt per
// frame at the retrace, and the BIOS clock kept at its rate.
#include <cmath>
#include <vector>

#include "engine_fixture.h"

namespace {

using namespace vosk;
using machine::Machine;
using machine::Time;
using vosk_test::EngineFixture;

enum class Mode { text, mode13, game };

const char* name(Mode m) {
    switch (m) {
    case Mode::text: return "text mode 3";
    case Mode::mode13: return "mode 13h";
    case Mode::game: return "288 x 224";
    }
    return "?";
}

class Timer : public EngineFixture {
protected:
    void set_mode(Mode mode) {
        if (mode == Mode::text) return;  // the mode the machine boots in
        set_display(0x13);
        if (mode == Mode::game) ext_screen();
    }
    // The frame period of the display as the machine runs it, in timer clocks.
    double display_period() {
        std::vector<Time> at;
        every_frame([&at](Machine& mm, uint64_t) { at.push_back(mm.now()); });
        run_frames(3);
        scheduler().clear();
        return double(at.back() - at[at.size() - 2]) / double(machine::kOneClock);
    }
    // The 288 x 224 display, its timer synchronised as start-up leaves it.
    void start_game_timer() {
        set_mode(Mode::game);
        handler(1, HAND_TIMER);
        init_vbl();
    }
    uint32_t ticks() const { return rd32(toddata, tod_ticks); }
    // Restarts channel 0 at a known moment with the full count and lets
    // time pass to `before` (in 1/`parts` timer clocks) ahead of the moment
    // its interrupt falls due, which it returns.
    Time run_until_before_channel0_due(int before, int parts) {
        _disable();
        outp(0x43, 0x36);
        outp(0x40, 0);
        outp(0x40, 0);
        const Time started = (m().now() + machine::kOneClock - 1) & ~(machine::kOneClock - 1);
        _enable();
        const Time due = started + machine::clocks(65536);
        const Time enter_at = due - machine::kOneClock * uint64_t(before) / uint64_t(parts);
        while (m().now() + machine::clocks(4) < enter_at) m().boundary(50);
        while (m().now() < enter_at) m().boundary(1);
        return due;
    }
};

TEST_F(Timer, CalcVbltimerMeasuresTheDisplaysFramePeriod) {
    for (Mode mode : {Mode::text, Mode::mode13, Mode::game}) {
        SCOPED_TRACE(name(mode));
        boot({});
        set_mode(mode);
        const double period = display_period();
        handler(1, HAND_TIMER);
        const int measured = calc_vbltimer();
        EXPECT_NEAR(measured, period, 1.0);
        EXPECT_EQ(rd16(toddata, chain_add), measured);
    }
}

// A timer interrupt that falls due just as calc_vbltimer stops channel 0
// is taken once interrupts are on again, and the handler re-arms the
// channel meanwhile. The measurement must still be of one frame.
TEST_F(Timer, CalcVbltimerMeasuresOneFrameWhenATimerInterruptFallsDueAtItsStart) {
    // How far before the interrupt falls due calc_vbltimer is entered, in
    // 1/16 timer clocks: within the instructions that stop the channel.
    for (int sixteenths : {1, 4, 8, 12, 15, 17, 20}) {
        SCOPED_TRACE(sixteenths);
        boot({});
        set_mode(Mode::game);
        const double period = display_period();
        handler(1, HAND_TIMER);
        const Time due = run_until_before_channel0_due(sixteenths, 16);
        ASSERT_LT(m().now(), due);
        const uint32_t ticks_before = ticks();
        const int measured = calc_vbltimer();
        EXPECT_NEAR(measured, period, 1.0);
        EXPECT_EQ(rd16(toddata, chain_add), measured);
        // The interrupt was not lost: it has been taken by now.
        run_frames(1);
        EXPECT_GE(ticks(), ticks_before + 1);
    }
}

TEST_F(Timer, InitVblArmsThePeriodLessTheMargin) {
    start_game_timer();
    const int period = rd16(toddata, chain_add);
    EXPECT_EQ(rd16(toddata, tod_size), 1);
    EXPECT_EQ(rd16(toddata, tod_list), period - 150);
    run_frames(2);
    EXPECT_EQ(m().state().pit_count, uint32_t(period - 151));
    EXPECT_EQ(m().state().pit_mode, 3);
}

// Each frame: exactly one timer interrupt, which has arrived before the
// retrace begins (it is waiting in the handler when the retrace starts) and
// returns just after it, over 10,000 frames.
TEST_F(Timer, OneInterruptPerFrameAtTheStartOfEachRetrace) {
    start_game_timer();
    run_frames(3);

    const int kFrames = 10000;
    std::vector<Time> retrace_at;
    std::vector<uint32_t> ticks_at;
    std::vector<uint8_t> flag_at;
    retrace_at.reserve(kFrames + 4);
    every_frame([&](Machine& mm, uint64_t) {
        retrace_at.push_back(mm.now());
        ticks_at.push_back(ticks());
        flag_at.push_back(toddata[vbl_flag]);
    });
    // The main line notes when each interrupt has returned.
    std::vector<Time> returned_at;
    std::vector<size_t> returned_after;  // retraces seen by then
    uint32_t last = ticks();
    toddata[vbl_flag] = 0;
    const uint64_t end = m().frames() + kFrames;
    while (m().frames() < end) {
        cpu_relax();
        if (ticks() != last) {
            last = ticks();
            returned_at.push_back(m().now());
            returned_after.push_back(retrace_at.size());
            toddata[vbl_flag] = 0;
        }
    }
    scheduler().clear();
    ASSERT_GE(retrace_at.size(), size_t(kFrames));

    int bad_count = 0, bad_wait = 0, bad_return = 0;
    double worst_gap = 0;
    for (size_t i = 1; i < ticks_at.size(); ++i) {
        if (ticks_at[i] != ticks_at[i - 1] + 1) ++bad_count;
        if (flag_at[i] != 0) ++bad_wait;  // the handler had not yet seen this retrace
    }
    for (size_t j = 0; j + 1 < returned_at.size(); ++j) {
        const size_t frame = returned_after[j];
        if (frame == 0) continue;
        const double gap = double(returned_at[j] - retrace_at[frame - 1]) / double(machine::kOneClock);
        worst_gap = std::max(worst_gap, gap);
        if (gap < 0 || gap > 200) ++bad_return;
    }
    EXPECT_EQ(bad_count, 0) << "frames without exactly one timer interrupt";
    EXPECT_EQ(bad_wait, 0) << "retraces that began with no interrupt waiting for them";
    EXPECT_EQ(bad_return, 0) << "interrupts not ending right after the retrace (worst " << worst_gap << " clocks)";
    EXPECT_NEAR(double(returned_at.size()), double(kFrames), 2);
}

// The previous handler is called once for every 65536 clocks of frames: the
// BIOS count at 046Ch keeps its rate.
TEST_F(Timer, BiosClockKeepsItsRateOverTenMinutes) {
    start_game_timer();
    run_frames(2);
    const int period = rd16(toddata, chain_add);
    const uint32_t acc0 = rd16(toddata, chain_acc);
    const uint32_t ticks0 = ticks();
    const uint32_t bios0 = m().bios_ticks();
    const Time t0 = m().now();

    run_for(machine::clocks(uint64_t(machine::kPitHz) * 600));

    const uint32_t interrupts = ticks() - ticks0;
    const uint32_t bios = m().bios_ticks() - bios0;
    // Every carry of the accumulator is one call of the BIOS's handler.
    EXPECT_EQ(bios, (acc0 + uint64_t(interrupts) * uint32_t(period)) >> 16);
    const double seconds = machine::to_seconds(m().now() - t0);
    const double expected = seconds * machine::kPitHz / 65536.0;
    EXPECT_NEAR(double(bios), expected, expected * 0.001);
}

TEST_F(Timer, SyncReturnsAfterTheNextRetraceInterrupt) {
    start_game_timer();
    run_frames(2);
    for (int i = 0; i < 2; ++i) {
        wr16(toddata, tod_frames, 5);
        const uint32_t before = ticks();
        vosk::sync();
        EXPECT_EQ(ticks(), before + 1);
        EXPECT_EQ(rd16(toddata, tod_frames), 0);
        EXPECT_EQ(toddata[vbl_flag], 0xFF);
    }
}

TEST_F(Timer, ListEntryIsTheReloadPlusOne) {
    handler(1, HAND_TIMER);
    struct Case {
        uint16_t entry;
        uint32_t reload;
    };
    for (const Case& c : {Case{1, 65536}, Case{0, 65535}, Case{19756, 19755}}) {
        SCOPED_TRACE(c.entry);
        wr16(toddata, tod_list, c.entry);
        init_tod();
        EXPECT_EQ(m().state().pit_count, c.reload);
        EXPECT_EQ(rd16(toddata, tod_pos), 0);
    }
}

TEST_F(Timer, ResetTodGivesTheBiosItsRateBack) {
    start_game_timer();
    run_frames(2);
    handler(0, HAND_TIMER);
    reset_tod();
    // A count of 65535 in mode 3: 1,193,182 / 65535 Hz, the BIOS's 18.2 Hz.
    EXPECT_EQ(m().state().pit_count, 65535u);
    EXPECT_EQ(m().state().pit_mode, m().boot_state().pit_mode);
    const uint32_t bios0 = m().bios_ticks();
    run_for(machine::clocks(uint64_t(65535) * 100 + 100));
    EXPECT_EQ(m().bios_ticks() - bios0, 100u);
}

// A list of three intervals: three interrupts a frame, the retrace wait and
// the fade step once a frame each.
TEST_F(Timer, SeveralIntervalsCutTheFrame) {
    start_game_timer();
    const uint16_t period = rd16(toddata, chain_add);
    // The list ends about 150 clocks before the retrace, as the one-entry
    // list does: the re-arm at the retrace then falls in the high half of
    // the last interval (a control word written while OUT is low raises
    // IRQ 0 on the 8254).
    const uint16_t part = uint16_t((period - 150) / 3);
    for (int i = 0; i < 3; ++i) wr16(toddata, tod_list + 2 * i, part);
    wr16(toddata, tod_size, 3);
    init_tod();
    vosk::sync();

    const uint32_t ticks0 = ticks();
    const uint64_t frame0 = m().frames();
    uint8_t white[768];
    std::fill(std::begin(white), std::end(white), 63);
    fade_to_pal(2, white);
    for (int i = 0; i < 30; ++i) vosk::sync();
    EXPECT_EQ(m().frames() - frame0, 30u);
    EXPECT_EQ(ticks() - ticks0, 90u);
    // A two-step fade takes three fade steps: three frames, not one.
    EXPECT_EQ(rd16(toddata, fade_count), 0);
    EXPECT_EQ(dac(), std::vector<uint8_t>(768, 63));
}

// Interrupt by interrupt with a list of three: the fade step runs in the
// interrupt that arms interval 1 and in the first one after init_tod, the
// accumulator advances in the one that arms interval 0, and only the one
// at the end of the list counts a frame.
//
// Every interrupt must be one interval's end: the list ends 150 clocks
// before the retrace, as the one-entry list does, and its last interval is
// long enough that the end-of-list handler's wait for the retrace ends in
// that interval's high half. A longer wait would let channel 0 rise again
// meanwhile, or have the re-arm's control word take OUT from low to high,
// each an interrupt of its own on the 8254.
TEST_F(Timer, SeveralIntervalsShareTheWorkOutOncePerPass) {
    start_game_timer();
    const uint16_t period = rd16(toddata, chain_add);
    const uint16_t span = uint16_t(period - 150);
    const uint16_t list[3] = {uint16_t(span - 2 * (span / 5)), uint16_t(span / 5), uint16_t(span / 5)};

    // The first pass after init_tod is interval 0 longer than the others
    // (its first interrupt arms interval 0 again), so init_tod is called
    // about interval 0 before a retrace, a quarter of interval 2 early: that
    // pass then ends well inside interval 2's high half too. Interval 0 is
    // over half the frame, so the one-entry list's interval armed at the
    // retrace is still in its high half then, and init_tod's control word
    // raises no interrupt of its own.
    vosk::sync();  // the retrace has just begun
    const Time retrace = m().now();
    const Time call_at = retrace + machine::clocks(uint64_t(period - list[0] - list[2] / 4));

    uint8_t grey[768];
    std::fill(std::begin(grey), std::end(grey), 30);
    _disable();
    for (int i = 0; i < 3; ++i) wr16(toddata, tod_list + 2 * i, list[i]);
    wr16(toddata, tod_size, 3);
    fade_to_pal(10, grey);
    wr16(toddata, chain_acc, 0);
    wr16(toddata, tod_frames, 0);
    ASSERT_LT(m().now(), call_at);
    while (m().now() < call_at) m().boundary(50);
    outp(0x43, 0xE2);  // read-back: counter 0's status
    ASSERT_NE(inp(0x40) & 0x80, 0) << "channel 0's output is low as init_tod is called";
    init_tod();  // interrupts back on

    struct After {
        uint16_t fade_count, chain_acc, tod_frames;
    };
    const uint16_t p = period;
    const After expected[] = {
        {9, p, 0},                // arms interval 0, right after init_tod: the fade's first step
        {8, p, 0},                // arms interval 1
        {8, p, 0},                // arms interval 2
        {8, uint16_t(2 * p), 1},  // end of the list: the retrace, interval 0 again
        {7, uint16_t(2 * p), 1},
        {7, uint16_t(2 * p), 1},
        {7, uint16_t(3 * p), 2},
        {6, uint16_t(3 * p), 2},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i + 1);
        const uint32_t before = ticks();
        while (ticks() == before) cpu_relax();
        EXPECT_EQ(rd16(toddata, fade_count), expected[i].fade_count);
        EXPECT_EQ(rd16(toddata, chain_acc), expected[i].chain_acc);
        EXPECT_EQ(rd16(toddata, tod_frames), expected[i].tod_frames);
    }
}

// A list length above 32 is taken as 32: the list wraps after entry 31,
// and nothing that follows the list in the block is ever armed.
TEST_F(Timer, AListLengthAbove32IsTakenAs32) {
    start_game_timer();
    const uint16_t part = uint16_t(rd16(toddata, chain_add) / 40);
    for (int i = 0; i < 32; ++i) wr16(toddata, tod_list + 2 * i, part);
    wr16(toddata, tod_size, 40);
    run_frames(2);
    _disable();
    wr16(toddata, tod_frames, 0);
    init_tod();
    for (int k = 1; k <= 34; ++k) {
        SCOPED_TRACE(k);
        const uint32_t before = ticks();
        while (ticks() == before) cpu_relax();
        EXPECT_EQ(rd16(toddata, tod_frames), k <= 32 ? 0 : 1);
        EXPECT_EQ(m().state().pit_count, uint32_t(part - 1));
    }
}

// The exit takes the handler away before it puts the BIOS rate back: a
// timer interrupt that falls due at any moment of the exit leaves channel 0
// at 65535, never at the frame period the handler would arm.
TEST_F(Timer, TheExitRemovesTheHandlerBeforeResettingTheRate) {
    // Entered this many 1/4 timer clocks before the interrupt falls due.
    int handler_took_it = 0, bios_took_it = 0;
    for (int quarters = 0; quarters <= 24; ++quarters) {
        SCOPED_TRACE(quarters);
        boot({});
        start_game_timer();
        run_frames(2);
        run_until_before_channel0_due(quarters, 4);
        const uint32_t ticks_before = ticks();
        auto r = run_to_exit([] { getout(0); });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(m().state().pit_count, 65535u);
        EXPECT_EQ(m().state().pit_mode, 3);
        EXPECT_EQ(m().pm_vector(0x08), m().boot_state().pm_vectors[0x08]);
        (ticks() != ticks_before ? handler_took_it : bios_took_it) += 1;
    }
    // The interrupt came both before and after the handler's removal.
    EXPECT_GT(handler_took_it, 0);
    EXPECT_GT(bios_took_it, 0);
}

// Interrupts that arrive while a long service runs in real mode go to the
// real-mode twin, which keeps the same counters on the same block.
TEST_F(Timer, RealModeTwinServesFramesDuringLongServices) {
    start_game_timer();
    run_frames(2);
    const auto before = m().interrupt_counts()[0x08];
    const uint32_t ticks0 = ticks();
    const uint16_t frames0 = rd16(toddata, tod_frames);
    const uint32_t acc0 = rd16(toddata, chain_acc);
    const uint32_t bios0 = m().bios_ticks();
    const uint64_t retraces0 = m().frames();

    uint8_t grey[768];
    std::fill(std::begin(grey), std::end(grey), 40);
    fade_to_pal(20, grey);
    real_mode_reads([&] { return m().interrupt_counts()[0x08].real_mode - before.real_mode >= 20; });
    wait_fade();
    const auto after = m().interrupt_counts()[0x08];
    const uint64_t taken = (after.real_mode - before.real_mode) + (after.protected_mode - before.protected_mode);
    EXPECT_GE(after.real_mode - before.real_mode, 20u);
    EXPECT_EQ(ticks() - ticks0, taken);
    EXPECT_EQ(uint16_t(rd16(toddata, tod_frames) - frames0), taken);
    EXPECT_NEAR(double(m().frames() - retraces0), double(taken), 1);
    EXPECT_EQ(m().bios_ticks() - bios0, (acc0 + taken * rd16(toddata, chain_add)) >> 16);
    EXPECT_EQ(dac(), std::vector<uint8_t>(768, 40));
}

}  // namespace
