// The frame timer over a long run of the test picture, seen through the
// trace and the report's timing object: at every CPU clock the timer
// interrupt comes shortly before the retrace, waits for it briefly, and
// keeps one interrupt and at most one fade step to a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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
        // The longest stretches are the start-up joystick reads, which time
        // the one-shots with interrupts off; nothing else comes near.
        const auto& longest = timing["interrupts_off_longest"];
        ASSERT_FALSE(longest.empty());
        EXPECT_EQ(timing["interrupts_off_max_us"], longest[0]["us"]);
        for (const auto& s : longest) {
            if (s["where"].get<std::string>().find("201h") == std::string::npos) {
                EXPECT_LE(s["us"].get<double>(), 2000.0) << s;
            }
        }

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

// The report's latencies and interrupts-off stretches are those the trace
// shows: from the request that finds its line idle to the handler's entry,
// and from each "if 0" to the next "if 1"; every handler entered returns.
TEST_F(Trace, TheReportIsWhatTheTraceShows) {
    const std::string trace = path("irq.txt");
    const VoskRun r = run("400 key tap esc\n", {"--trace", trace, "--trace-only", "irq,if,int"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(trace);
    std::string text;
    TraceLine l;
    double pending[8], taken[8], latency[8] = {}, off_since = -1, off_max = 0;
    uint64_t off_frame = 0;
    struct Stretch {
        double us, start;
        uint64_t frame;
    };
    std::vector<Stretch> stretches;
    for (int i = 0; i < 8; ++i) pending[i] = taken[i] = -1;
    std::vector<std::string> open;
    int entries = 0;
    while (std::getline(in, text)) {
        ASSERT_TRUE(parse(text, l)) << text;
        if (l.kind == "irq") {
            const int n = std::stoi(l.a);
            if (pending[n] < 0) pending[n] = l.us;
        } else if (l.kind == "ack") {
            const int n = std::stoi(l.a);
            taken[n] = pending[n];
            pending[n] = -1;
        } else if (l.kind == "enter") {
            const int n = std::stoi(l.a, nullptr, 16) - 8;
            ASSERT_GE(taken[n], 0) << text;
            latency[n] = std::max(latency[n], l.us - taken[n]);
            open.push_back(l.a);
            ++entries;
        } else if (l.kind == "int") {
            open.push_back(l.a);
        } else if (l.kind == "iret") {
            ASSERT_FALSE(open.empty()) << text;
            EXPECT_EQ(open.back(), l.a) << text;
            open.pop_back();
        } else if (l.kind == "if" && l.a == "0") {
            off_since = l.us;
            off_frame = l.frame;
        } else if (l.kind == "if" && off_since >= 0) {
            off_max = std::max(off_max, l.us - off_since);
            stretches.push_back({l.us - off_since, off_since, off_frame});
            off_since = -1;
        }
    }
    EXPECT_EQ(open, std::vector<std::string>{}) << open.size();
    EXPECT_GT(entries, 300);
    const auto& timing = r.report["timing"];
    for (int n = 0; n < 8; ++n) {
        const char* vec[] = {"0x08", "0x09", "0x0A", "0x0B", "0x0C", "0x0D", "0x0E", "0x0F"};
        if (!timing["irq_latency_us"].contains(vec[n])) {
            EXPECT_LT(taken[n], 0) << vec[n];
            continue;
        }
        EXPECT_NEAR(timing["irq_latency_us"][vec[n]]["max"].get<double>(), latency[n], 0.0015) << vec[n];
    }
    EXPECT_NEAR(timing["interrupts_off_max_us"].get<double>(), off_max, 0.0015);
    const auto& longest = timing["interrupts_off_longest"];
    ASSERT_EQ(longest.size(), 5u);
    // Longest first, the earlier of two as long (to the nanosecond the trace rounds to).
    std::stable_sort(stretches.begin(), stretches.end(),
                     [](const Stretch& a, const Stretch& b) { return a.us > b.us + 0.0015; });
    for (size_t i = 0; i < longest.size(); ++i) {
        EXPECT_NEAR(longest[i]["us"].get<double>(), stretches[i].us, 0.0015) << i;
        EXPECT_NEAR(longest[i]["start_us"].get<double>(), stretches[i].start, 0.0015) << i;
        EXPECT_EQ(longest[i]["frame"], stretches[i].frame) << i;
    }
    // The picture's start-up joystick reads are the longest.
    EXPECT_EQ(longest[0]["where"], "ports 40h 43h 201h");

    const VoskRun alone = run("60 key tap esc\n", {"--trace-only", "irq"});
    EXPECT_EQ(alone.status, 2);
    EXPECT_NE(alone.err.find("--trace-only"), std::string::npos) << alone.err;
}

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
