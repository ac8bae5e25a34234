// The signal probe: edges at the times the devices' state gives them, the
// request lines and handlers at their events, and a run that the probe
// leaves exactly as it would go without it.
#include "machine/core/signals.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "machine/devices/gameport.h"
#include "machine/devices/keyboard.h"
#include "machine_test.h"

namespace machine {
namespace {

struct Recorder final : SignalSink {
    struct Change {
        Time t;
        Signal s;
        uint32_t v;
    };
    struct Port {
        Time t;
        uint16_t port;
        uint8_t v;
        bool write;
    };
    uint32_t start_values[kSignalCount] = {};
    std::vector<Change> changes;
    std::vector<std::pair<Time, bool>> handlers[256];
    std::vector<Port> ports;
    std::vector<std::pair<Time, int>> requests;
    Time last = 0;

    void start(Time now, const uint32_t (&v)[kSignalCount]) override {
        std::copy(std::begin(v), std::end(v), start_values);
        last = now;
    }
    void change(Time t, Signal s, uint32_t v) override {
        EXPECT_GE(t, last) << signal_info(s).name;
        last = t;
        changes.push_back({t, s, v});
    }
    void handler(Time t, uint8_t vec, bool running) override {
        EXPECT_GE(t, last);
        last = t;
        handlers[vec].push_back({t, running});
    }
    void port(Time t, uint16_t p, uint8_t v, bool write) override {
        EXPECT_GE(t, last);
        last = t;
        ports.push_back({t, p, v, write});
    }
    void request(Time t, int irq) override {
        EXPECT_GE(t, last);
        last = t;
        requests.push_back({t, irq});
    }
    // The times at which `s` took the value `v`, after `from`.
    std::vector<Time> when(Signal s, uint32_t v, Time from = 0) const {
        std::vector<Time> r;
        for (const Change& c : changes)
            if (c.s == s && c.v == v && c.t >= from) r.push_back(c.t);
        return r;
    }
    Time last_write(uint16_t port) const {
        for (auto it = ports.rbegin(); it != ports.rend(); ++it)
            if (it->write && it->port == port) return it->t;
        return kNever;
    }
    Time first_read(uint16_t port) const {
        for (const Port& p : ports)
            if (!p.write && p.port == port) return p.t;
        return kNever;
    }
    uint32_t final_value(Signal s) const {
        uint32_t v = start_values[s];
        for (const Change& c : changes)
            if (c.s == s) v = c.v;
        return v;
    }
};

Time whole_clock_after(Time t) { return (t + kOneClock - 1) & ~(kOneClock - 1); }

class Signals : public test::MachineTest {
protected:
    Recorder rec;
    void SetUp() override {
        MachineTest::SetUp();
        m().set_signals(&rec);
    }
    void TearDown() override { m().set_signals(nullptr); }
    // The probe reports the edges it works out when it next looks: taking
    // the recorder off hands it everything up to now.
    void flush() { m().set_signals(nullptr); }
};

TEST_F(Signals, TimerOutputAndRequestsAtTheCounterEdgesFromPowerOn) {
    // Mode 3 with a count of 0: high for 32,768 clocks, low for 32,768.
    // Worked in long steps, so that each edge falls inside one.
    while (m().now() < clocks(3 * 65536 + 100)) m().boundary(997);
    flush();
    const std::vector<Time> falls = rec.when(kSigPitOut0, 0), rises = rec.when(kSigPitOut0, 1);
    ASSERT_GE(falls.size(), 3u);
    ASSERT_GE(rises.size(), 3u);
    std::vector<Time> irq0;
    for (const auto& [t, irq] : rec.requests)
        if (irq == 0) irq0.push_back(t);
    ASSERT_GE(irq0.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(falls[k], clocks(32768 + 65536 * uint64_t(k)));
        EXPECT_EQ(rises[k], clocks(65536 * uint64_t(k + 1)));
        EXPECT_EQ(irq0[k], rises[k]);
        EXPECT_EQ(rec.when(kSigIrq0, 1)[k], rises[k]);
    }
}

TEST_F(Signals, TimerOutputFollowsEachModeFromItsLoad) {
    struct Case {
        uint8_t command;
        uint32_t count;
        // Expected edges after the load L, in clocks: (offset, value).
        std::vector<std::pair<uint64_t, uint32_t>> edges;
    };
    // clang-format off
    const Case cases[] = {
        {0x34, 1000, {{999, 0}, {1000, 1}, {1999, 0}, {2000, 1}}},  // mode 2: low for the last clock
        {0x36, 1001, {{501, 0}, {1001, 1}, {1502, 0}, {2002, 1}}},  // mode 3, odd: one clock longer high
        {0x30, 500, {{500, 1}}},                                     // mode 0: rises at terminal count, stays
        {0x38, 300, {{300, 0}, {301, 1}}},                           // mode 4: a one-clock strobe
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        run_for(clocks(777));  // off the whole clock
        program_pit(c.command, c.count);
        const Time load = whole_clock_after(rec.last_write(0x40));
        run_for(clocks(2 * c.count + 50));
        m().in(0x21);  // the probe looks
        const Time write = rec.last_write(0x40);
        std::vector<std::pair<Time, uint32_t>> seen;
        for (const auto& ch : rec.changes)
            if (ch.s == kSigPitOut0 && ch.t > write) seen.push_back({ch.t, ch.v});
        ASSERT_GE(seen.size(), c.edges.size());
        for (size_t i = 0; i < c.edges.size(); ++i) {
            EXPECT_EQ(seen[i].first, load + clocks(c.edges[i].first)) << i;
            EXPECT_EQ(seen[i].second, c.edges[i].second) << i;
        }
    }
}

TEST_F(Signals, SpeakerIsPortBBitOneAndOut2) {
    m().out(0x43, 0xB6);
    m().out(0x42, 100);
    m().out(0x42, 0);
    m().out(0x61, 0x01);  // gate on, speaker data off: OUT 2 runs, the speaker stays quiet
    run_for(clocks(400));
    m().in(0x21);
    EXPECT_GE(rec.when(kSigPitOut2, 0).size(), 3u);
    EXPECT_TRUE(rec.when(kSigSpeaker, 1).empty());
    m().out(0x61, 0x03);
    const Time on = rec.last_write(0x61);
    run_for(clocks(400));
    m().in(0x21);
    const std::vector<Time> out2 = rec.when(kSigPitOut2, 1, on + 1), speaker = rec.when(kSigSpeaker, 1, on + 1);
    ASSERT_GE(speaker.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(speaker[i], out2[i]);
    m().out(0x61, 0x00);  // gate off: OUT 2 goes high, the speaker off
    EXPECT_EQ(rec.final_value(kSigSpeaker), 0u);
    EXPECT_EQ(rec.final_value(kSigPitOut2), 1u);
}

TEST_F(Signals, GamePortLinesDropWhenTheirOneShotsEnd) {
    Input in;
    in.kind = Input::Kind::joy_connect;
    in.stick = 0;
    m().apply_input(in);
    const double pos[2] = {0.5, -1.0};
    for (int axis = 0; axis < 2; ++axis) {
        in.kind = Input::Kind::joy_axis;
        in.axis = axis;
        in.value = pos[axis];
        m().apply_input(in);
    }
    run_for(clocks(123));
    m().out(0x201, 0);
    const Time fired = rec.last_write(0x201);
    run_for(clocks(2000));
    m().in(0x21);
    for (int axis = 0; axis < 2; ++axis) {
        SCOPED_TRACE(axis);
        const Signal s = Signal(kSigJoyAx + axis);
        ASSERT_EQ(rec.when(s, 1), std::vector<Time>{fired});
        EXPECT_EQ(rec.when(s, 0, fired), std::vector<Time>{fired + GamePort::pulse(pos[axis])});
    }
    // Stick 2 is not there: its lines rise with the write and never drop.
    EXPECT_EQ(rec.when(kSigJoyBx, 1), std::vector<Time>{fired});
    EXPECT_TRUE(rec.when(kSigJoyBx, 0, fired).empty());

    in.kind = Input::Kind::joy_button;
    in.button = 1;
    in.down = true;
    m().apply_input(in);
    EXPECT_EQ(rec.when(kSigJoyButtons, 0xD), std::vector<Time>{m().now()});  // bit 5 of 201h: low while held
}

TEST_F(Signals, RetraceEdgesAndFramesOfThe288Mode) {
    test::RetraceLog log;
    m().set_frame_listener(&log);
    test::set_mode(m(), 0x13);
    test::ext_screen(m());
    const Time from = m().now();
    log.retraces.clear();
    log.numbers.clear();
    while (log.retraces.size() < 6) m().relax();
    m().set_frame_listener(nullptr);
    flush();
    // CRTC 10h = EAh and 11h = ACh: retrace lines 490 and 491 of 800 dots at 25.175 MHz.
    const double retrace = test::frame_clocks(2, 800, 25175000) * 65536.0;
    const std::vector<Time> rises = rec.when(kSigVretrace, 1, from), falls = rec.when(kSigVretrace, 0, from);
    ASSERT_GE(rises.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rises[i], log.retraces[i]);  // the machine counts the frame at the same time
        ASSERT_GT(falls.size(), i);
        EXPECT_NEAR(double(falls[i] - rises[i]), retrace, 1.0);
        EXPECT_EQ(rec.when(kSigFrame, uint32_t(log.numbers[i]))[0], rises[i]);
    }
}

TEST_F(Signals, RetraceFollowsARegisterRestoreThatNoPortShows) {
    test::set_mode(m(), 0x13);
    test::ext_screen(m());
    Regs r;
    r.eax = 0x1C00;
    r.ecx = 1;  // the registers alone
    m().int86(0x10, r);
    std::vector<uint8_t> buf(r.bx() * 64u);
    r.eax = 0x1C01;
    r.ecx = 1;
    r.buf = buf.data();
    m().int86(0x10, r);
    test::set_mode(m(), 0x03);
    run_for(clocks(kPitHz / 20));
    r.eax = 0x1C02;
    r.ecx = 1;
    r.buf = buf.data();
    m().int86(0x10, r);  // the VGA takes the saved registers whole
    const Time restored = m().now();
    run_for(clocks(kPitHz / 10));
    flush();
    const double retrace = test::frame_clocks(2, 800, 25175000) * 65536.0;
    const std::vector<Time> rises = rec.when(kSigVretrace, 1, restored), falls = rec.when(kSigVretrace, 0, restored);
    ASSERT_GE(rises.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(double(falls.at(i + (falls[0] < rises[0])) - rises[i]), retrace, 1.0) << i;
}

TEST_F(Signals, KeyboardBufferFullFromItsByteToItsRead) {
    Input in;
    in.kind = Input::Kind::scan_bytes;
    in.bytes = {0x1E};
    m().apply_input(in);
    const Time sent = m().now();
    // Work in long steps: the byte arrives inside one, and its edge is still at its own time.
    while (m().now() < sent + clocks(kPitHz / 100)) m().boundary(997);
    flush();
    EXPECT_EQ(rec.when(kSigKbdObf, 1), std::vector<Time>{sent + KeyboardController::spacing()});
    std::vector<Time> irq1;
    for (const auto& [t, irq] : rec.requests)
        if (irq == 1) irq1.push_back(t);
    ASSERT_EQ(irq1.size(), 1u);
    EXPECT_EQ(rec.when(kSigKbdObf, 1), irq1);
    EXPECT_EQ(rec.when(kSigKbdObf, 0), std::vector<Time>{rec.first_read(0x60)});
}

TEST_F(Signals, RequestLineAndFlagAtTheAcknowledgeAndTheHandlerWhileItRuns) {
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    run_for(clocks(65536 + 10));
    flush();
    ASSERT_EQ(test::probe.count(0x08), 1u);
    const Time raised = rec.when(kSigIrq0, 1).at(0), acked = rec.when(kSigIrq0, 0, raised).at(0);
    EXPECT_EQ(raised, clocks(65536));
    EXPECT_EQ(rec.when(kSigIf, 0, raised).at(0), acked);  // the CPU takes it: IF falls with the request bit
    const auto& h = rec.handlers[0x08];
    ASSERT_EQ(h.size(), 2u);
    EXPECT_TRUE(h[0].second);
    EXPECT_FALSE(h[1].second);
    EXPECT_EQ(h[0].first, test::probe.calls[0].time);  // entered after the INT's cycles
    EXPECT_GT(h[0].first, acked);
    EXPECT_EQ(rec.when(kSigIf, 1, acked).at(0), h[1].first);  // IRET puts IF back as the handler ends
}

// A run of ports, the timer, the retrace, the game port and the keyboard.
void workload(Machine& m) {
    test::set_mode(m, 0x13);
    test::ext_screen(m);
    Input in;
    in.kind = Input::Kind::joy_connect;
    m.apply_input(in);
    m.out(0x43, 0x34);
    m.out(0x40, 0x00);
    m.out(0x40, 0x10);
    for (int frame = 0; frame < 4; ++frame) {
        while (!(m.in(0x3DA) & 8)) m.relax();
        while (m.in(0x3DA) & 8) m.relax();
        m.disable_interrupts();
        m.out(0x201, 0);
        while (m.in(0x201) & 3) m.relax();
        m.enable_interrupts();
        in.kind = Input::Kind::scan_bytes;
        in.bytes = {uint8_t(0x10 + frame)};
        m.apply_input(in);
        m.pass_time(clocks(3000));
    }
}

struct Lines final : TraceSink {
    std::string text;
    void line(std::string_view l) override {
        text.append(l);
        text.push_back('\n');
    }
};

TEST(SignalsLeaveTheRun, TheSameTraceTimeAndStatistics) {
    Lines plain, probed;
    Recorder rec;
    Time end[2];
    TimingStats stats[2];
    for (int with = 0; with < 2; ++with) {
        Machine m;
        m.boot();
        m.set_trace(with ? &probed : &plain);
        if (with) m.set_signals(&rec);
        workload(m);
        end[with] = m.now();
        stats[with] = m.timing();
        m.set_signals(nullptr);
        m.set_trace(nullptr);
    }
    EXPECT_GT(rec.changes.size(), 100u);
    EXPECT_EQ(plain.text, probed.text);
    EXPECT_EQ(end[0], end[1]);
    EXPECT_EQ(stats[0].interrupts_off_max, stats[1].interrupts_off_max);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(stats[0].irq[i].total, stats[1].irq[i].total);
}

}  // namespace
}  // namespace machine
