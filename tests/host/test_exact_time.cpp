// Whole runs with and without --exact-time: the machine's fast paths (jumps
// of busy-waits, string operations in pieces, waits from event to event)
// must leave the program's output as the exact run gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "program.h"

namespace host_test {
namespace {

using nlohmann::json;

class ExactTime : public ProgramTest {
protected:
    struct Outputs {
        int status = -1;
        std::string out, shot, end_shot;
        json report;
    };
    Outputs run_once(const std::vector<std::string>& args, bool exact) {
        const std::string tag = std::to_string(++runs_);
        Outputs o;
        std::vector<std::string> argv = {VOSK_BIN,       "--headless",       "--drive-c",        drive().string(),
                                         "--screenshot", path(tag + ".png"), "--end-screenshot", path(tag + "e.png"),
                                         "--report",     path(tag + ".json")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (exact) argv.push_back("--exact-time");
        o.status = spawn(argv, path(tag + ".out"), path(tag + ".err"));
        o.out = read_text(path(tag + ".out"));
        o.shot = read_text(path(tag + ".png"));
        o.end_shot = read_text(path(tag + "e.png"));
        o.report = json::parse(read_text(path(tag + ".json")));
        return o;
    }
    int runs_ = 0;
};

// Every number under `a` equal to the one under `b` at the same place, but
// for the timer's count where the run was switched off, the timing figures (within `pass` each, or two for a stretch
// whose start and end each come from a wait) and the run's length (within a pass for each frame: the waits each end up
// to a pass apart, and work that runs on from one adds it to the next).
void expect_same_report(const json& a, const json& b, double pass_us, const std::string& where = "") {
    ASSERT_EQ(a.type(), b.type()) << where;
    if (a.is_object()) {
        ASSERT_EQ(a.size(), b.size()) << where;
        for (auto it = a.begin(); it != a.end(); ++it) {
            ASSERT_TRUE(b.contains(it.key())) << where << "/" << it.key();
            const std::string at = where + "/" + it.key();
            const json& x = it.value();
            const json& y = b[it.key()];
            if (it.key() == "seconds") {
                EXPECT_NEAR(x.get<double>(), y.get<double>(), a["frames"].get<double>() * pass_us * 1e-6) << at;
            } else if (it.key() == "count" && where == "/pit" && a["mode"] == 3) {
                // Read where the run was switched off: a pass apart, two a clock in mode 3.
                EXPECT_NEAR(x.get<double>(), y.get<double>(), 2 * pass_us * 1.193182 + 1) << at;
            } else if (it.key() == "interrupts_off_max_us") {
                EXPECT_NEAR(x.get<double>(), y.get<double>(), 2 * pass_us) << at;
            } else if (it.key() == "interrupts_off_longest") {
                // Of stretches as long as one another within a pass (the
                // calibration's stick reads) either run may keep others: the
                // lengths agree place by place, and so do the ports they used.
                ASSERT_EQ(x.size(), y.size()) << at;
                std::multiset<std::string> wx, wy;
                for (size_t i = 0; i < x.size(); ++i) {
                    EXPECT_NEAR(x[i]["us"].get<double>(), y[i]["us"].get<double>(), 2 * pass_us) << at << "/" << i;
                    wx.insert(x[i]["where"].get<std::string>());
                    wy.insert(y[i]["where"].get<std::string>());
                }
                EXPECT_EQ(wx, wy) << at;
            } else if (it.key() == "irq_latency_us") {
                for (auto irq = x.begin(); irq != x.end(); ++irq)
                    for (const char* f : {"max", "mean"})
                        EXPECT_NEAR(irq.value()[f].get<double>(), y[irq.key()][f].get<double>(), pass_us)
                            << at << "/" << irq.key() << "/" << f;
            } else {
                expect_same_report(x, y, pass_us, at);
            }
        }
    } else {
        EXPECT_EQ(a, b) << where;
    }
}

TEST_F(ExactTime, TheDemoAndTheTestPictureGiveTheSameOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        double mhz;
    };
    const Case cases[] = {
        {"the demo: calibration, test picture, Esc", {}, 66},
        {"the demo at 25 MHz", {"--cpu-mhz", "25"}, 25},
        {"the calibration screen", {"--demo", "--frames", "110"}, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outputs fast = run_once(c.args, false), exact = run_once(c.args, true);
        EXPECT_EQ(fast.status, exact.status);
        EXPECT_EQ(fast.out, exact.out);
        EXPECT_FALSE(fast.shot.empty());
        EXPECT_EQ(fast.shot, exact.shot);
        EXPECT_EQ(fast.end_shot, exact.end_shot);
        // One pass of the program's polling loops: a port access and a pause.
        const double pass_us = 1.0 + 10.0 / c.mhz;
        expect_same_report(fast.report, exact.report, pass_us);
    }
}

}  // namespace
}  // namespace host_test
