// The frame timer over a long run of the test picture, seen through the
// trace and the report's timing object: at every CPU clock the timer
// interrupt comes shortly before the retrace, waits for it briefly, and
// keeps one interrupt and at most one fade step to a frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "program.h"

namespace host_test {
namespace {

struct TraceLine {
    double us = 0;
    uint64_t frame = 0;
    std::string kind, a, b;
};

bool parse(const std::string& text, TraceLine& l) {
    std::istringstream in(text);
    return bool(in >> l.us >> l.frame >> l.kind >> l.a) && ((in >> l.b), true);
}

// 2,000 frames of the test picture (no stick, so no calibration screen),
// then Esc.
class FrameTimer : public ProgramTest {};

TEST_F(FrameTimer, MeetsTheRetraceInEveryFrameAtEveryClock) {
    for (const char* mhz : {"25", "66", "100"}) {
        SCOPED_TRACE(std::string("--cpu-mhz ") + mhz);
        const std::string trace = path(std::string("trace") + mhz + ".txt");
        const VoskRun r = run("2100 key tap esc\n",
                              {"--cpu-mhz", mhz, "--trace", trace, "--trace-only", "irq,ports", "--frames", "2200"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.report.is_object());

        const auto& timing = r.report["timing"];
        EXPECT_LE(timing["irq_latency_us"]["0x08"]["max"].get<double>(), 20.0);
        EXPECT_LE(timing["interrupts_off_max_us"].get<double>(), 2000.0);

        std::ifstream in(trace);
        std::string text;
        std::map<uint64_t, int> timer_per_frame, fades_per_frame;
        double entered = 0, longest_wait = 0;
        bool in_handler = false, waiting = false;
        int waits = 0, fade_steps = 0;
        uint64_t frame = 0;
        TraceLine l;
        while (std::getline(in, text)) {
            ASSERT_TRUE(parse(text, l)) << text;
            if (l.kind == "enter" && l.a == "08") {
                entered = l.us;
                frame = l.frame;
                in_handler = waiting = true;
                ++timer_per_frame[frame];
            } else if (l.kind == "iret" && l.a == "08") {
                in_handler = waiting = false;
            } else if (waiting && l.kind == "in" && l.a == "03DA" && (std::stoi(l.b, nullptr, 16) & 8)) {
                waiting = false;  // the retrace has begun
                if (frame >= 100 && frame < 2090) {
                    longest_wait = std::max(longest_wait, l.us - entered);
                    ++waits;
                }
            } else if (in_handler && l.kind == "out" && l.a == "03C8") {
                ++fades_per_frame[frame];
                ++fade_steps;
            }
        }
        EXPECT_EQ(waits, 1990);
        EXPECT_LT(longest_wait, 500.0);
        for (uint64_t f = 100; f < 2090; ++f) ASSERT_EQ(timer_per_frame[f], 1) << "frame " << f;
        for (const auto& [f, n] : fades_per_frame) EXPECT_EQ(n, 1) << "frame " << f;
        EXPECT_GT(fade_steps, 0);
    }
}

class Trace : public ProgramTest {};

// The DOS calls of the picture's load, in order with their answers; only
// what was asked for is traced.
TEST_F(Trace, KeepsWhatItIsAskedFor) {
    const std::string trace = path("dos.txt");
    const VoskRun r = run("60 key tap esc\n", {"--trace", trace, "--trace-only", "dos"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(trace);
    std::string text, calls;
    TraceLine l;
    while (std::getline(in, text)) {
        ASSERT_TRUE(parse(text, l)) << text;
        ASSERT_TRUE(l.kind == "dos" || l.kind == "dpmi" || l.kind == "extender") << text;
        if (l.kind == "dos") calls += text.substr(text.find("dos")) + "\n";
    }
    EXPECT_NE(calls.find("dos 3D open \"datas\\testmap.bpp\" 0\ndos 3D = 5\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("dos 3F read 5 16384\ndos 3F = 16384\ndos 3E close 5\ndos 3E = 0\n"), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("dos 4C exit 0\n"), std::string::npos) << calls;

    // A trace that cannot be written stops the run before it starts.
    const VoskRun bad = run("60 key tap esc\n", {"--trace", path("no/such/dir/t.txt")});
    EXPECT_EQ(bad.status, 5);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("t.txt"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace host_test
