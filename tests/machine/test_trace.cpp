// The trace and the timing figures on constructed runs: each line stamped
// when its event happens, every handler's entry with its return, and the
// latencies and interrupts-off stretches equal to what the trace shows.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/core/clock.h"
#include "machine_test.h"

namespace machine {
namespace {

using test::probe;

// Time as the trace prints it: whole nanoseconds.
uint64_t ns_of(Time t) { return uint64_t((unsigned __int128)t * 1000000000u / (uint64_t(kPitHz) << 16)); }

struct Line {
    uint64_t ns = 0;
    uint64_t frame = 0;
    std::string kind;
    std::vector<std::string> args;
    std::string text;
};

// Keeps the trace's lines, read back into their fields.
struct Lines : TraceSink {
    std::vector<Line> lines;
    void line(std::string_view text) override {
        Line l;
        l.text = text;
        std::istringstream in{std::string(text)};
        std::string time, word;
        in >> time >> l.frame >> l.kind;
        const size_t dot = time.find('.');
        EXPECT_EQ(time.size() - dot, 4u) << text;
        l.ns = std::stoull(time.substr(0, dot)) * 1000 + std::stoull(time.substr(dot + 1));
        while (in >> word) l.args.push_back(word);
        lines.push_back(std::move(l));
    }
    std::vector<const Line*> of(const std::string& kind, const std::string& arg0 = "") const {
        std::vector<const Line*> r;
        for (const Line& l : lines)
            if (l.kind == kind && (arg0.empty() || (!l.args.empty() && l.args[0] == arg0))) r.push_back(&l);
        return r;
    }
};

// The figures of the report as the trace shows them: latency from the
// request that found the line idle to the handler's entry, and the longest
// stretch from an "if 0" line to the next "if 1".
struct FromTrace {
    uint64_t latency_max_ns[8] = {};
    uint64_t entries[8] = {};
    uint64_t off_max_ns = 0;
};

FromTrace read_back(const Lines& t) {
    FromTrace r;
    int64_t pending[8], taken[8];
    for (int i = 0; i < 8; ++i) pending[i] = taken[i] = -1;
    int64_t off_since = -1;
    for (const Line& l : t.lines) {
        if (l.kind == "irq") {
            const int n = std::stoi(l.args.at(0));
            if (pending[n] < 0) pending[n] = int64_t(l.ns);
        } else if (l.kind == "ack") {
            const int n = std::stoi(l.args.at(0));
            taken[n] = pending[n];
            pending[n] = -1;
        } else if (l.kind == "enter") {
            const int n = std::stoi(l.args.at(0), nullptr, 16) - 8;
            EXPECT_GE(taken[n], 0) << l.text;
            r.latency_max_ns[n] = std::max(r.latency_max_ns[n], l.ns - uint64_t(taken[n]));
            ++r.entries[n];
        } else if (l.kind == "if") {
            if (l.args.at(0) == "0") off_since = int64_t(l.ns);
            else if (off_since >= 0) r.off_max_ns = std::max(r.off_max_ns, l.ns - uint64_t(off_since));
        }
    }
    return r;
}

// The report's figures equal the trace's, to the nanosecond the trace prints.
void expect_report_as_trace(Machine& m, const Lines& t) {
    const FromTrace f = read_back(t);
    const TimingStats s = m.timing();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(s.irq[i].count, f.entries[i]) << "IRQ " << i;
        if (s.irq[i].count) {
            EXPECT_NEAR(double(ns_of(s.irq[i].max)), double(f.latency_max_ns[i]), 1.0) << "IRQ " << i;
        }
    }
    EXPECT_NEAR(double(ns_of(s.interrupts_off_max)), double(f.off_max_ns), 1.0);
}

// Every handler entered returns, innermost first.
void expect_entries_paired(const Lines& t) {
    std::vector<std::string> open;
    size_t entered = 0;
    for (const Line& l : t.lines) {
        if (l.kind == "enter" || l.kind == "int") {
            open.push_back(l.args.at(0));
            ++entered;
        } else if (l.kind == "iret") {
            ASSERT_FALSE(open.empty()) << l.text;
            EXPECT_EQ(l.args.at(0), open.back()) << l.text;
            open.pop_back();
        }
    }
    EXPECT_GT(entered, 0u);
    EXPECT_TRUE(open.empty()) << open.size() << " handlers never returned";
}

class MachineTrace : public test::MachineTest {
protected:
    Lines trace;
    void attach(unsigned kinds) { m().set_trace(&trace, kinds); }
    void TearDown() override { m().set_trace(nullptr); }
};

// Mode 3 with count 0: a request every 65,536 clocks, stamped when the
// counter's output rises, however coarse the steps the CPU takes; each is
// acknowledged, entered and returned from, in that order, and the flag's
// changes frame the handler.
TEST_F(MachineTrace, IrqZeroRisesEvery65536ClocksInModeThree) {
    attach(kTraceIrq | kTraceIf);
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    program_pit(0x36, 0);
    const Time end = m().now() + clocks(65536) * 10;
    while (m().now() < end) m().boundary(997);  // steps of 15 us, not a divisor of the period

    const auto irqs = trace.of("irq", "0");
    ASSERT_GE(irqs.size(), 9u);
    const double period_ns = 65536.0 * 1e9 / kPitHz;
    for (size_t i = 1; i < irqs.size(); ++i)
        EXPECT_NEAR(double(irqs[i]->ns - irqs[i - 1]->ns), period_ns, 1.0) << irqs[i]->text;

    // irq, ack, if 0, enter, if 1 after iret: the sequence of each interrupt.
    std::string seq;
    for (const Line& l : trace.lines) {
        if (l.kind == "irq" || l.kind == "ack" || l.kind == "enter" || l.kind == "iret") seq += l.kind + " ";
        else if (l.kind == "if") seq += "if" + l.args.at(0) + "-" + l.args.at(1) + " ";
    }
    std::string one = "irq ack if0-enter enter iret if1-iret ";
    std::string all;
    for (size_t i = 0; i < irqs.size(); ++i) all += one;
    EXPECT_EQ(seq, all);
    EXPECT_EQ(trace.of("enter").size(), probe.count(0x08));
    expect_entries_paired(trace);
    expect_report_as_trace(m(), trace);
    // From the request to the handler's first instruction: the rest of the
    // step it fell in, and the INT's own cycles (100 at 66 MHz).
    const LatencyStats& l = m().timing().irq[0];
    EXPECT_GE(ns_of(l.total / l.count), 1515u);
    EXPECT_LE(ns_of(l.max), (997 + 100) * 1000 / 66 + 1);
}

// Each kind of line comes under its own name, and only when asked for.
TEST_F(MachineTrace, EachKindUnderItsName) {
    struct Case {
        unsigned kinds;
        std::set<std::string> lines;
    };
    const Case cases[] = {
        {kTraceIrq, {"irq", "ack", "enter", "iret"}},
        {kTraceIf, {"if"}},
        {kTracePorts, {"in", "out"}},
        {kTraceInt, {"int", "iret"}},
        {kTraceAll, {"irq", "ack", "enter", "iret", "if", "in", "out", "int"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        boot();
        trace.lines.clear();
        attach(c.kinds);
        m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
        program_pit(0x34, 1193);  // 1 ms
        run_for(Clock::micros(3500));
        m().disable_interrupts();
        m().in(0x3DA);
        m().enable_interrupts();
        Regs r;
        r.eax = 0x0F00;  // video mode
        m().int86(0x10, r);
        std::set<std::string> seen;
        for (const Line& l : trace.lines) seen.insert(l.kind);
        EXPECT_EQ(seen, c.lines);
    }
}

class InterruptTiming : public MachineTrace {};

// A timer handler's stretch is the handler's; a CLI of 5 ms is a stretch of
// 5 ms, reported whole although it starts the game port's one-shots, with
// the ports it used; the longest come in their order; one still open when
// the figures are read counts up to then.
TEST_F(InterruptTiming, StretchesAreMeasuredWholeAndSayWhereTheyWere) {
    attach(kTraceAll);
    m().set_pm_vector(0x08, m().pm_routine([](IntFrame&) {
        probe.m->work(132000);  // 2 ms at 66 MHz
        probe.m->out(0x20, 0x20);
    }));
    program_pit(0x30, 100);  // mode 0: once
    run_for(Clock::micros(2500));
    ASSERT_EQ(m().timing().irq[0].count, 1u);
    TimingStats s = m().timing();
    ASSERT_EQ(s.longest_count, 1);
    EXPECT_EQ(s.longest[0].vector, 0x08);
    EXPECT_GT(s.longest[0].length, Clock::micros(2000));
    EXPECT_LT(s.longest[0].length, Clock::micros(2010));

    m().out(0x21, 0xFF);  // no interrupt handlers from here on
    const Time cli = m().now();
    m().disable_interrupts();
    m().out(0x201, 0xFF);
    m().in(0x201);
    m().pass_time(Clock::micros(5000) - (m().now() - cli));
    const Time sti = m().now();
    m().enable_interrupts();
    ASSERT_EQ(sti - cli, Clock::micros(5000));
    for (int i = 0; i < 3; ++i) {
        m().disable_interrupts();
        m().in(0x3DA);
        m().out(0x3C8, 0);
        m().enable_interrupts();
    }
    s = m().timing();
    EXPECT_EQ(s.interrupts_off_max, Clock::micros(5000));
    ASSERT_EQ(s.longest_count, 5);
    EXPECT_EQ(s.longest[0].length, Clock::micros(5000));
    EXPECT_EQ(s.longest[0].start, cli);
    EXPECT_EQ(s.longest[0].vector, -1);
    ASSERT_EQ(s.longest[0].port_count, 1);
    EXPECT_EQ(s.longest[0].ports[0], 0x201);
    EXPECT_EQ(s.longest[1].vector, 0x08);
    for (int i = 2; i < 5; ++i) {
        EXPECT_LT(s.longest[i].length, Clock::micros(5));
        EXPECT_LE(s.longest[i].length, s.longest[i - 1].length);
        EXPECT_EQ(s.longest[i].vector, -1);
        ASSERT_EQ(s.longest[i].port_count, 2);
        EXPECT_EQ(s.longest[i].ports[0], 0x3C8);
        EXPECT_EQ(s.longest[i].ports[1], 0x3DA);
    }
    expect_report_as_trace(m(), trace);
    expect_entries_paired(trace);

    // Interrupts left off: the stretch counts to the time of reading.
    const Time off = m().now();
    m().disable_interrupts();
    m().pass_time(Clock::micros(7000));
    s = m().timing();
    EXPECT_EQ(s.interrupts_off_max, m().now() - off);
    EXPECT_EQ(s.longest[0].start, off);
}

// The list of the longest stretches after it is full: a stretch as long as
// the last one kept stays out (the earlier of two as long is kept), one a
// fraction of a clock longer goes in; a handler's stretch names no ports,
// even right after a CLI stretch that used some.
TEST_F(InterruptTiming, TheLongestKeepTheirPlaceAndTheirOwnPorts) {
    // A stretch of exactly `length` with interrupts disabled outside any
    // handler, reading `port` when it is not 0; returns its start.
    auto stretch = [&](Time length, uint16_t port) {
        const Time cli = m().now();
        m().disable_interrupts();
        if (port) m().in(port);
        m().pass_time(length - (m().now() - cli));
        m().enable_interrupts();
        return cli;
    };
    m().set_pm_vector(0x08, m().pm_routine([](IntFrame&) {
        probe.m->work(132000);  // 2 ms at 66 MHz
        probe.m->out(0x20, 0x20);
    }));
    stretch(Clock::micros(300), 0x3DA);
    program_pit(0x30, 100);  // mode 0: once
    run_for(Clock::micros(2500));
    ASSERT_EQ(m().timing().irq[0].count, 1u);
    m().out(0x21, 0xFF);  // no interrupt handlers from here on

    const Time ms = Clock::micros(1000);
    Time start[4];
    for (Time& t : start) t = stretch(ms, 0);
    stretch(ms, 0x61);                           // as long as the last kept: stays out
    const Time longer = stretch(ms + 1, 0x201);  // a fraction longer: in, second

    const TimingStats s = m().timing();
    ASSERT_EQ(s.longest_count, 5);
    EXPECT_EQ(s.longest[0].vector, 0x08);
    EXPECT_EQ(s.longest[0].port_count, 0);
    EXPECT_FALSE(s.longest[0].more_ports);
    EXPECT_EQ(s.longest[1].start, longer);
    EXPECT_EQ(s.longest[1].length, ms + 1);
    ASSERT_EQ(s.longest[1].port_count, 1);
    EXPECT_EQ(s.longest[1].ports[0], 0x201);
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(s.longest[i].start, start[i - 2]) << i;
        EXPECT_EQ(s.longest[i].length, ms) << i;
        EXPECT_EQ(s.longest[i].port_count, 0) << i;
    }
}

// IRQ 0 requested while interrupts are off waits for the STI: its latency
// runs from the first request, not from the ones that follow while it is
// pending, to the handler's entry.
TEST_F(InterruptTiming, ARequestHeldTwoPeriodsHasALatencyOfTwoPeriods) {
    attach(kTraceIrq | kTraceIf);
    m().set_pm_vector(0x08, m().pm_routine(test::recording_handler));
    const Time period = clocks(11932);  // 10 ms
    program_pit(0x34, 11932);
    while (probe.calls.empty()) m().relax();
    const Time first_latency = m().timing().irq[0].max;
    const Time r0 = probe.calls[0].time - first_latency;  // the first request
    m().disable_interrupts();
    m().pass_time(r0 + 3 * period - Clock::micros(10) - m().now());  // two more requests pend
    m().enable_interrupts();
    m().boundary(1);
    ASSERT_EQ(probe.calls.size(), 2u);

    const TimingStats s = m().timing();
    EXPECT_EQ(s.irq[0].count, 2u);
    EXPECT_EQ(s.irq[0].max, probe.calls[1].time - (r0 + period));
    EXPECT_GT(s.irq[0].max, 2 * period - Clock::micros(10));
    EXPECT_LT(s.irq[0].max, 2 * period);
    EXPECT_EQ(s.irq[0].total, first_latency + s.irq[0].max);
    EXPECT_EQ(trace.of("irq", "0").size(), 3u);
    expect_report_as_trace(m(), trace);
}

}  // namespace
}  // namespace machine
