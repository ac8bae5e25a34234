// The waveform writers on their own: the file name's extension, the Value
// Change Dump's definitions and changes, the trace events' slices.
#include "signal_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <sstream>

#include "support/temp_dir.h"

namespace host {
namespace {

using machine::clocks;
using machine::Time;

// Reads through a string stream, so a file that cannot be opened comes back as an empty string;
// the callers notice it by their searches failing or by the JSON parser throwing.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Case does not matter, and just the last extension of the last path component counts:
// "dir.json/run.vcd" is a dump and "run.vcd.txt" is text. A bare "vcd" has no dot, so it falls to
// text like any unknown ending.
TEST(TraceFormat, TheExtensionChooses) {
    // clang-format off
    const struct { const char* path; TraceFormat format; } cases[] = {
        {"run.vcd", TraceFormat::vcd}, {"RUN.VCD", TraceFormat::vcd}, {"dir.json/run.vcd", TraceFormat::vcd},
        {"run.json", TraceFormat::json}, {"a/b.Json", TraceFormat::json},
        {"run.txt", TraceFormat::text}, {"run", TraceFormat::text}, {"vcd", TraceFormat::text},
        {"run.vcd.txt", TraceFormat::text}, {"/dev/stdout", TraceFormat::text}, {"run.vcdx", TraceFormat::text},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(trace_format(c.path), c.format) << c.path;
}

// The total is rounded once, not clock by clock: 65536 times a rounded 838 would give 54,919,168
// instead of 54,925,401.
TEST(TraceFormat, NanosecondsAreWholeAndExact) {
    EXPECT_EQ(nanoseconds(0), 0u);
    EXPECT_EQ(nanoseconds(clocks(machine::kPitHz)), 1000000000u);  // one second of PIT clocks
    EXPECT_EQ(nanoseconds(clocks(1)), 838u);                       // 838.095 ns, rounded down
    EXPECT_EQ(nanoseconds(clocks(65536)), 54925401u);              // an 18.2 Hz period: 54,925,401.6 ns
}

class VcdWriter : public ::testing::Test {
protected:
    // Has to stay ahead of path, whose initialiser uses it: members are initialised in the order
    // they are declared.
    test_support::TempDir dir{"vcd-test"};
    std::string path = (dir.path() / "run.vcd").string();
    // Start levels indexed by the kSig constants; zeroed, so that a test sets just the ones it
    // wants high.
    uint32_t values[machine::kSignalCount] = {};
};

TEST_F(VcdWriter, DefinitionsInitialValuesAndChanges) {
    values[machine::kSigIf] = 1;
    values[machine::kSigJoyButtons] = 0xF;
    values[machine::kSigFrame] = 2;
    {
        // The inner block destroys the writer before the file is read back.
        VcdFile f(path);
        f.start(clocks(1), values);
        f.change(clocks(1), machine::kSigIf, 0);  // at the start's time: no second stamp
        f.change(clocks(2), machine::kSigFrame, 3);
        f.handler(clocks(2) + 10, 0x1C, true);  // 0.13 ns later: the same nanosecond
        f.change(clocks(3), machine::kSigJoyButtons, 0xD);
        f.handler(clocks(3), 0x1C, false);
        // Left running, so no falling edge for it is expected in the dump.
        f.handler(clocks(4), 0x08, true);
        f.commit(clocks(5));
    }
    const std::string text = slurp(path);
    // Identifiers in order: the 20 signals' bits ('!' on), then the handlers as first entered.
    const char* expected_defs =
        "$version vosk $end\n$timescale 1 ns $end\n$scope module pc $end\n"
        "$var wire 1 ! irq0 $end\n";
    EXPECT_EQ(text.rfind(expected_defs, 0), 0u) << text.substr(0, 200);
    // Identifiers count up from '!' (33), one to a bit: ')' is 41, the ninth bit. Frame bit 0 is
    // '7' (55), so bit 31 is 55 + 31 = 86, 'V', and the first handler entered, 1Ch, gets the next
    // one, 'W'.
    for (const char* def :
         {"$var wire 1 ) if $end\n", "$var wire 1 2 joy_buttons [0] $end\n", "$var wire 1 5 joy_buttons [3] $end\n",
          "$var wire 1 7 frame [0] $end\n", "$var wire 1 V frame [31] $end\n", "$var wire 1 X handler_08 $end\n",
          "$var wire 1 W handler_1C $end\n"})
        EXPECT_NE(text.find(def), std::string::npos) << def;
    EXPECT_LT(text.find("handler_08"), text.find("handler_1C"));  // listed by vector
    const size_t body = text.find("$enddefinitions $end\n");
    ASSERT_NE(body, std::string::npos);
    // 21 is the length of the "$enddefinitions $end" line with its line end.
    const std::string rest = text.substr(body + 21);
    // 838 ns: the first clock. Frame 2 -> 3 changes bit 0 alone; buttons F -> D bit 1 alone.
    EXPECT_EQ(rest.substr(0, 15), "#838\n$dumpvars\n");
    EXPECT_NE(rest.find("1)\n"), std::string::npos);
    // A change is the new value followed directly by the identifier: "17" sets '7' (frame bit 0)
    // to 1, and "03" clears '3' (joy_buttons bit 1). The "0)" after the dump's $end is the
    // interrupt flag falling under the #838 stamp already written. The closing #4190 comes from
    // commit and has no change after it.
    EXPECT_NE(rest.find("$end\n0)\n#1676\n17\n1W\n#2514\n03\n0W\n#3352\n1X\n#4190\n"), std::string::npos) << rest;
}

TEST(ChromeTrace, SlicesInstantsAndWhatIsLeftOpen) {
    test_support::TempDir dir{"json-test"};
    const std::string path = (dir.path() / "run.json").string();
    uint32_t values[machine::kSignalCount] = {};
    values[machine::kSigIf] = 1;
    values[machine::kSigFrame] = 7;
    {
        ChromeTraceFile f(path, machine::kTraceAll);
        f.start(0, values);
        f.port(clocks(1), 0x3DA, 0x09, false);
        f.request(clocks(2), 0);
        f.change(clocks(2), machine::kSigIf, 0);
        f.handler(clocks(3), 0x08, true);
        f.handler(clocks(4), 0x10, true);  // left running: closed at the end
        // Ends the slice of frame 7, which is written only now with its start time: 5 clocks from
        // 0 are 4.190 us. That is why it stands in the file after events with later times. Frame 8
        // is closed by the commit, 5.028 - 4.190 = 0.838 us long.
        f.change(clocks(5), machine::kSigFrame, 8);
        f.commit(clocks(6));
    }
    const nlohmann::json doc = nlohmann::json::parse(slurp(path));
    std::vector<std::string> seen;
    // Counter samples are kept apart by name, so that the start values of the many signals do not
    // swamp the ordered list of slices and instants.
    std::map<std::string, std::vector<std::pair<double, int>>> counters;
    for (const auto& e : doc["traceEvents"]) {
        if (e["ph"] == "M") continue;
        const double ts = e["ts"].get<double>();
        if (e["ph"] == "C") {
            counters[e["name"]].push_back({ts, e["args"]["value"].get<int>()});
            continue;
        }
        // std::to_string prints six decimals, which fixes the form of the times in the expected
        // strings; they are in microseconds, so one clock reads 0.838000.
        std::string s =
            e["ph"].get<std::string>() + " " + e.value("name", "") + " " + std::to_string(e["tid"].get<int>());
        if (e.contains("dur")) s += " dur " + std::to_string(e["dur"].get<double>());
        seen.push_back(s + " @" + std::to_string(ts));
    }
    // clang-format off
    const std::vector<std::string> expected = {
        "i in 03DA 4 @0.838000",
        "i irq 0 5 @1.676000",
        "B interrupts off 2 @1.676000",
        "B handler_08 3 @2.514000",
        "B handler_10 3 @3.352000",
        "X frame 7 1 dur 4.190000 @0.000000",
        "E handler_10 3 @5.028000",
        "E handler_08 3 @5.028000",
        "E interrupts off 2 @5.028000",
        "X frame 8 1 dur 0.838000 @4.190000",
    };
    // clang-format on
    EXPECT_EQ(seen, expected);
    // Every signal but the frame count is a counter track from the start.
    EXPECT_EQ(counters.size(), size_t(machine::kSignalCount - 1));
    EXPECT_EQ(counters.count("frame"), 0u);
    // Indexing the map adds an empty entry for a missing name, so these lookups have to follow the
    // size check.
    EXPECT_EQ(counters["if"], (std::vector<std::pair<double, int>>{{0.0, 1}, {1.676, 0}}));
    EXPECT_EQ(counters["vretrace"], (std::vector<std::pair<double, int>>{{0.0, 0}}));
}

TEST(ChromeTrace, DosLinesBecomeInstantsWithTheirTextEscaped) {
    test_support::TempDir dir{"json-test"};
    const std::string path = (dir.path() / "run.json").string();
    uint32_t values[machine::kSignalCount] = {};
    {
        ChromeTraceFile f(path, machine::kTraceDos);
        unsigned kinds = 0;
        ASSERT_EQ(f.text_lines(kinds), &f);
        EXPECT_EQ(kinds, unsigned(machine::kTraceDos));
        f.start(0, values);
        // The leading time becomes the event's ts and the frame number 12 is dropped; the name
        // starts at "dos". The byte 81h is no valid UTF-8 by itself and comes back as the
        // character U+0081, and the tab has to survive the JSON escaping.
        f.line("1234.567 12 dos 3D open \"DATAS\\T\x81ST\tX.BPP\" 0");
        f.line("not a line");
        // "12x" starts like a number but is not one, so this line is dropped like the one before
        // it, leaving a single instant.
        f.line("12x 3 dos 3E close 5");
        f.commit(clocks(10000));
    }
    const nlohmann::json doc = nlohmann::json::parse(slurp(path));  // valid UTF-8 JSON whatever the bytes
    std::vector<nlohmann::json> dos;
    for (const auto& e : doc["traceEvents"])
        if (e["ph"] == "i") dos.push_back(e);
    ASSERT_EQ(dos.size(), 1u);
    EXPECT_EQ(dos[0]["name"], "dos 3D open \"DATAS\\T\u0081ST\tX.BPP\" 0");
    EXPECT_EQ(dos[0]["ts"].get<double>(), 1234.567);
    EXPECT_EQ(dos[0]["tid"], 6);

    ChromeTraceFile without(path, machine::kTracePorts | machine::kTraceIrq);
    // Starts at 1 so that the 0 expected below shows that text_lines writes it even when it
    // returns no sink.
    unsigned kinds = 1;
    EXPECT_EQ(without.text_lines(kinds), nullptr);
    EXPECT_EQ(kinds, 0u);
}

}  // namespace
}  // namespace host
