// --trace FILE.vcd and FILE.json on whole runs of the test picture: the run
// is the same with them as without, the timer's request comes once a frame,
// each retrace lasts what the CRTC registers of its mode give, the file
// reads back through sigrok-cli, and the trace events hold the frames, the
// handlers and the port accesses.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "machine/devices/vga.h"
#include "program.h"
#include "vcd_reader.h"

namespace host_test {
namespace {

// The test picture for 150 frames (no stick: no calibration), then Esc.
const char* const kScript = "150 key tap esc\n";

class Waveform : public ProgramTest {
protected:
    VoskRun run_with(const std::string& trace, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--frames", "400"};
        if (!trace.empty()) args.insert(args.end(), {"--trace", path(trace)});
        args.insert(args.end(), more.begin(), more.end());
        return run(kScript, args);
    }
};

TEST_F(Waveform, RecordingLeavesTheRunAsItIs) {
    const VoskRun plain = run_with("", {"--screenshot", path("plain.png")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* file : {"run.vcd", "run.json"}) {
        SCOPED_TRACE(file);
        const std::string shot = path(std::string(file) + ".png");
        const VoskRun r = run_with(file, {"--screenshot", shot});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.report, plain.report);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(read_text(shot), read_text(path("plain.png")));
        EXPECT_GT(read_text(path(file)).size(), 1000u);
    }
    // Deterministic as the run is: the same options give the same bytes.
    for (const char* again : {"again.vcd", "again.json"}) {
        ASSERT_EQ(run_with(again).status, 0);
        EXPECT_EQ(read_text(path(again)), read_text(path(std::string("run") + (again + 5))));
    }
    // The text trace too: the same lines with the probe's hooks in place
    // and without a sink, whatever ran before.
    const VoskRun a = run_with("a.txt"), b = run_with("b.txt");
    EXPECT_EQ(read_text(path("a.txt")), read_text(path("b.txt")));
    EXPECT_EQ(a.report, plain.report);
}

TEST_F(Waveform, NoRoomForTheChangesFailsTheTraceAndLeavesNoFile) {
    const std::string vcd = path("run.vcd");
    const int status = spawn({VOSK_BIN, "--headless", "--drive-c", drive().string(), "--frames", "20", "--trace", vcd},
                             path("out"), path("err"), {"TMPDIR=" + path("missing")});
    EXPECT_EQ(status, 5);  // an output could not be written
    EXPECT_NE(read_text(path("err")).find("no temporary file for the changes in " + path("missing")), std::string::npos)
        << read_text(path("err"));
    EXPECT_FALSE(std::filesystem::exists(vcd));
}

// Replays the VGA's port writes of the trace events into a VGA of its own,
// so that the timing the registers give is known at any time of the run.
struct VgaReplay {
    struct Write {
        uint64_t ns;
        uint16_t port;
        uint8_t value;
    };
    std::vector<Write> writes;
    size_t next = 0;
    machine::Vga vga;
    VgaReplay() { vga.reset(0); }
    const machine::VgaTiming& at(uint64_t ns) {
        for (; next < writes.size() && writes[next].ns <= ns; ++next)
            vga.write(writes[next].port, writes[next].value, 0);
        return vga.timing();
    }
};

TEST_F(Waveform, TimerOnceAFrameAndRetracesAsLongAsTheCrtcSays) {
    const VoskRun v = run_with("run.vcd"), j = run_with("run.json", {"--trace-only", "ports,irq"});
    ASSERT_EQ(v.status, 0) << v.err;
    ASSERT_EQ(j.status, 0) << j.err;
    const Vcd vcd = read_vcd(read_text(path("run.vcd")));
    const nlohmann::json events = nlohmann::json::parse(read_text(path("run.json")))["traceEvents"];

    VgaReplay replay;
    for (const auto& e : events) {
        const std::string name = e.value("name", "");
        if (name.rfind("out 03", 0) != 0) continue;
        const uint16_t port = uint16_t(std::stoul(name.substr(4), nullptr, 16));
        if (port < 0x3B0 || port > 0x3DF) continue;
        const uint64_t ns = uint64_t(std::llround(e["ts"].get<double>() * 1000.0));
        replay.writes.push_back({ns, port, uint8_t(std::stoul(e["args"]["value"].get<std::string>(), nullptr, 16))});
    }
    ASSERT_FALSE(replay.writes.empty());

    const std::vector<uint64_t> rises = vcd.edges("vretrace", 1), falls = vcd.edges("vretrace", 0);
    const std::vector<uint64_t> irq0 = vcd.edges("irq0", 1);
    ASSERT_GE(rises.size(), 150u);
    int picture_frames = 0;
    size_t fall = 0, irq = 0;
    std::vector<uint64_t> picture_irqs, picture_rises;
    for (size_t i = 0; i + 1 < rises.size(); ++i) {
        const machine::VgaTiming& t = replay.at(rises[i]);
        while (fall < falls.size() && falls[fall] <= rises[i]) ++fall;
        ASSERT_LT(fall, falls.size());
        // Each edge is rounded down to the nanosecond on its own.
        const double expected = double(t.retrace_end - t.retrace_start) * t.dots_per_line / t.dot_hz * 1e9;
        ASSERT_NEAR(double(falls[fall] - rises[i]), expected, 1.0) << "retrace at " << rises[i] << " ns";
        // The test picture's mode: 288 pixels of 2 dots, 800 dots a line.
        if (t.display_dots != 576 || t.dots_per_line != 800) continue;
        ++picture_frames;
        int requests = 0;
        while (irq < irq0.size() && irq0[irq] < rises[i]) ++irq;
        for (size_t k = irq; k < irq0.size() && irq0[k] < rises[i + 1]; ++k) {
            ++requests;
            picture_irqs.push_back(irq0[k]);
        }
        picture_rises.push_back(rises[i]);
        if (picture_frames > 2) {
            EXPECT_EQ(requests, 1) << "frame from " << rises[i] << " ns";
        }
    }
    EXPECT_GT(picture_frames, 120);
    // The timer is re-armed at each retrace: its requests come at the frame rate.
    ASSERT_GT(picture_irqs.size(), 100u);
    const double irq_period = double(picture_irqs.back() - picture_irqs[2]) / double(picture_irqs.size() - 3);
    const double frame_period = double(picture_rises.back() - picture_rises[2]) / double(picture_rises.size() - 3);
    EXPECT_NEAR(irq_period / frame_period, 1.0, 1e-3);
    EXPECT_NEAR(frame_period, 527.0 * 800.0 / 25.175e6 * 1e9, 1.0);  // CRTC 06h/07h: 527 lines

    // The frame counter counts the retraces, as the report does.
    EXPECT_EQ(vcd.bits_at("frame", 32, vcd.end_ns), v.report["frames"].get<uint64_t>());
    EXPECT_EQ(vcd.bits_at("frame", 32, rises[40]), 41u);
    // The handler of IRQ 0 runs once for each request taken.
    EXPECT_EQ(vcd.edges("handler_08", 1).size(), v.report["interrupts"]["0x08"]["protected"].get<uint64_t>() +
                                                     v.report["interrupts"]["0x08"]["real"].get<uint64_t>());
}

// Where the shell finds `tool`, or "" when it is not installed.
std::string find_tool(const char* tool) {
    std::string where;
    if (FILE* p = ::popen((std::string("command -v ") + tool + " 2>/dev/null").c_str(), "r")) {
        char b[512];
        if (std::fgets(b, sizeof b, p)) where = b;
        ::pclose(p);
    }
    while (!where.empty() && (where.back() == '\n' || where.back() == ' ')) where.pop_back();
    return where;
}

TEST_F(Waveform, SigrokReadsItBack) {
    const std::string sigrok = find_tool("sigrok-cli");
    if (sigrok.empty()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    const VoskRun r = run_with("run.vcd");
    ASSERT_EQ(r.status, 0) << r.err;
    // At 1 MHz: every edge lands on its microsecond.
    const std::string back = path("back.vcd");
    const int status = spawn({sigrok, "-I", "vcd:downsample=1000", "-i", path("run.vcd"), "-O", "vcd", "-o", back},
                             path("sigrok.out"), path("sigrok.err"));
    ASSERT_EQ(status, 0) << read_text(path("sigrok.err"));
    const Vcd ours = read_vcd(read_text(path("run.vcd"))), theirs = read_vcd(read_text(back));
    // Every signal comes back under its name.
    for (const auto& [name, changes] : ours.signals) EXPECT_TRUE(theirs.signals.count(name)) << name;
    // Signals whose pulses all last microseconds come back edge for edge,
    // each on the sample it falls in.
    for (const char* name : {"vretrace", "pit_out0", "handler_08", "frame[0]", "frame[4]"}) {
        SCOPED_TRACE(name);
        for (uint64_t value : {0, 1}) {
            const std::vector<uint64_t> a = ours.edges(name, value), b = theirs.edges(name, value);
            ASSERT_FALSE(a.empty());
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i] / 1000 * 1000) << i;
        }
    }
}

TEST_F(Waveform, TraceEventsHoldFramesHandlersAndPorts) {
    for (const char* only : {"", "irq"}) {
        SCOPED_TRACE(only);
        std::vector<std::string> more;
        if (*only) more = {"--trace-only", only};
        const VoskRun r = run_with("run.json", more);
        ASSERT_EQ(r.status, 0) << r.err;
        const nlohmann::json doc = nlohmann::json::parse(read_text(path("run.json")));
        ASSERT_TRUE(doc["traceEvents"].is_array());
        std::map<std::string, int> count;
        std::vector<std::string> open;  // the handler slices, innermost last
        double last_ts = 0;
        for (const auto& e : doc["traceEvents"]) {
            const std::string ph = e["ph"], name = e.value("name", "");
            if (ph == "M") continue;
            const double ts = e["ts"];
            if (ph == "C") {
                if (e["args"]["value"] == 1) ++count["C " + name];
                continue;
            }
            if (ph == "X") {
                ++count["frame"];
                EXPECT_GE(e["dur"].get<double>(), 0.0);
                EXPECT_EQ(name, "frame " + std::to_string(count["frame"] - 1));
                continue;
            }
            // In time order, but for the DOS calls: they come as the text
            // trace writes them, before edges the probe works out later.
            if (e["tid"] != 6) {
                EXPECT_GE(ts, last_ts) << name;
                last_ts = ts;
            }
            if (ph == "i") ++count[name.substr(0, name.find(' '))];
            if (e["tid"] != 3) continue;
            if (ph == "B") {
                open.push_back(name);
                ++count[name];
            } else {
                ASSERT_EQ(ph, "E");
                ASSERT_FALSE(open.empty());
                EXPECT_EQ(name, open.back());
                open.pop_back();
            }
        }
        EXPECT_TRUE(open.empty());
        const auto& ints = r.report["interrupts"];
        EXPECT_EQ(count["frame"], r.report["frames"].get<int>() + 1);  // the frame the run ends in
        EXPECT_EQ(count["handler_08"], ints["0x08"]["protected"].get<int>() + ints["0x08"]["real"].get<int>());
        EXPECT_EQ(count["irq"], count["handler_08"] + count["handler_09"]);
        // The signals as counter tracks: a retrace rises once a frame.
        EXPECT_EQ(count["C vretrace"], r.report["frames"].get<int>());
        if (*only) {
            EXPECT_EQ(count["in"] + count["out"] + count["dos"], 0);
            EXPECT_EQ(count["handler_10"], 0);
        } else {
            EXPECT_GT(count["in"], 1000);
            EXPECT_GT(count["out"], 1000);
            EXPECT_EQ(count["handler_10"], ints["0x10"]["protected"].get<int>());
            // The run time's DOS calls: open, read and close of the picture at least.
            EXPECT_GE(count["dos"], 3);
            EXPECT_GE(count["dpmi"], 1);
        }
    }
}

}  // namespace
}  // namespace host_test
