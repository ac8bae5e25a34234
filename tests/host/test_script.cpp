#include <gtest/gtest.h>

#include <array>
#include <iomanip>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "machine/host_input.h"
#include "script.h"
#include "script_round_trip.h"

namespace {

using host::Action;
using host::ScriptError;
using Kind = machine::Input::Kind;
using Bytes = std::vector<uint8_t>;

TEST(Script, EveryAction) {
    host::Script s = host::parse_script(R"(# a comment line
0 joy 1 connect
0 joy 2 axis y -0.25   # trailing comment
5 joy 2 button 2 down
5 joy 1 disconnect
7 mouse move -3 40
7 mouse button middle up
9 key down up
9 key up rctrl
10 screenshot shot.png
11 break
	12	off
13 joy 1 axis x none
)",
                                        "t");
    const auto& a = s.actions;
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[0].input.kind, Kind::joy_connect);
    EXPECT_EQ(a[0].input.stick, 0);
    EXPECT_EQ(a[0].line, 2);
    EXPECT_EQ(a[1].input.kind, Kind::joy_axis);
    EXPECT_EQ(a[1].input.stick, 1);
    EXPECT_EQ(a[1].input.axis, 1);
    EXPECT_DOUBLE_EQ(a[1].input.value, -0.25);
    EXPECT_EQ(a[2].input.kind, Kind::joy_button);
    EXPECT_EQ(a[2].input.button, 1);
    EXPECT_TRUE(a[2].input.down);
    EXPECT_EQ(a[3].input.kind, Kind::joy_disconnect);
    EXPECT_EQ(a[4].input.kind, Kind::mouse_move);
    EXPECT_EQ(a[4].input.dx, -3);
    EXPECT_EQ(a[4].input.dy, 40);
    EXPECT_EQ(a[5].input.kind, Kind::mouse_button);
    EXPECT_EQ(a[5].input.button, 2);
    EXPECT_FALSE(a[5].input.down);
    EXPECT_EQ(a[6].input.kind, Kind::key_down);
    EXPECT_EQ(a[6].input.bytes, (Bytes{0xE0, 0x48}));
    EXPECT_EQ(a[7].input.kind, Kind::key_up);
    EXPECT_EQ(a[7].input.bytes, (Bytes{0xE0, 0x9D}));
    EXPECT_EQ(a[8].kind, Action::Kind::screenshot);
    EXPECT_EQ(a[8].file, "shot.png");
    EXPECT_EQ(a[8].frame, 10u);
    EXPECT_EQ(a[9].input.kind, Kind::ctrl_break);
    EXPECT_EQ(a[10].kind, Action::Kind::off);
    EXPECT_EQ(a[10].frame, 12u);
    // "none" unplugs the axis's pot.
    EXPECT_EQ(a[11].input.kind, Kind::joy_axis);
    EXPECT_EQ(a[11].input.axis, 0);
    EXPECT_EQ(a[11].input.value, machine::kNoPot);
}

TEST(Script, TapHoldsTheKeyAndActionsPlayInFrameOrder) {
    host::Script s = host::parse_script("20 key tap esc\n3 key tap y\n22 key tap pause\n", "t");
    ASSERT_EQ(s.actions.size(), 5u);  // pause sends no break code
    EXPECT_EQ(s.actions[0].frame, 3u);
    EXPECT_EQ(s.actions[0].input.bytes, Bytes{0x15});
    EXPECT_EQ(s.actions[1].frame, 3 + host::kTapFrames);
    EXPECT_EQ(s.actions[1].input.bytes, Bytes{0x95});
    EXPECT_EQ(s.actions[2].frame, 20u);
    EXPECT_EQ(s.actions[2].input.kind, Kind::key_down);
    EXPECT_EQ(s.actions[2].line, 1);
    EXPECT_EQ(s.actions[3].frame, 22u);
    EXPECT_EQ(s.actions[3].input.bytes, (Bytes{0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}));
    EXPECT_EQ(s.actions[4].frame, 20 + host::kTapFrames);
    EXPECT_EQ(s.actions[4].input.kind, Kind::key_up);
}

TEST(Script, BadLinesNameTheSourceAndLine) {
    struct Case {
        const char* line;
        const char* mentions;
    };
    const Case cases[] = {
        {"x key tap esc", "frame"},
        {"-1 off", "frame"},
        {"10", "missing action"},
        {"10 jump", "action 'jump'"},
        {"10 key press esc", "key action"},
        {"10 key tap", "missing key name"},
        {"10 key tap escc", "unknown key 'escc'"},
        {"10 key tap esc now", "unexpected 'now'"},
        {"10 joy 3 connect", "stick '3'"},
        {"10 joy 1 axis z 0", "axis 'z'"},
        {"10 joy 1 axis x 1.5", "position '1.5'"},
        {"10 joy 1 axis x nan", "position"},
        {"10 joy 1 axis x inf", "position"},
        {"10 joy 1 axis y none 0", "unexpected '0'"},
        {"10 joy 1 button 3 down", "button '3'"},
        {"10 joy 1 button 1 held", "button action"},
        {"10 mouse move 1", "missing DY"},
        {"10 mouse move 1 99999", "DY '99999'"},
        {"10 mouse button side down", "mouse button 'side'"},
        {"10 screenshot", "missing file name"},
        {"10 off now", "unexpected 'now'"},
        {"99999999999999999999999 off", "frame"},
        {"10+x off", "offset 'x'"},
        {"10+-5 off", "offset"},
        {"10+5 screenshot a.png", "no +OFFSET"},
        {"10 scan", "missing scan code byte"},
        {"10 scan e0 146", "'146'"},
        {"10 scan zz", "'zz'"},
        {"10 key break pause", "no break code"},
    };
    for (const Case& c : cases) {
        const std::string text = "# ok\n0 off\n" + std::string(c.line) + "\n";
        try {
            host::parse_script(text, "my.script");
            ADD_FAILURE() << "accepted: " << c.line;
        } catch (const ScriptError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("my.script:3: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
        }
    }
}

// What a recorded session holds: offsets after a retrace, single make and
// break sequences that do not repeat, raw bytes; every line reads back as
// the input it was written from.
TEST(Script, RecordedLinesReadBackAsTheirInputs) {
    host::Script s = host::parse_script("7+3000 key make f10\n7 key break f10\n7+12 scan e0 46 e0 c6\n3 off\n", "r");
    ASSERT_EQ(s.actions.size(), 4u);
    EXPECT_EQ(s.actions[0].kind, Action::Kind::off);
    EXPECT_EQ(s.actions[1].input.kind, Kind::key_up);  // frame 7 at offset 0 comes first
    EXPECT_EQ(s.actions[2].offset, 12u);
    EXPECT_EQ(s.actions[2].input.kind, Kind::scan_bytes);
    EXPECT_EQ(s.actions[2].input.bytes, (Bytes{0xE0, 0x46, 0xE0, 0xC6}));
    EXPECT_EQ(s.actions[3].offset, 3000u);
    EXPECT_EQ(s.actions[3].input.bytes, Bytes{0x44});
    EXPECT_FALSE(s.actions[3].repeats);

    auto in = [](Kind k) {
        machine::Input i{};
        i.kind = k;
        return i;
    };
    std::vector<machine::Input> inputs;
    machine::Input key = in(Kind::key_down);
    key.bytes = {0xE0, 0x4D};
    inputs.push_back(key);
    key.kind = Kind::key_up;
    key.bytes = {0xE0, 0xCD};
    inputs.push_back(key);
    machine::Input odd = in(Kind::key_down);
    odd.bytes = {0x7F};  // no key of the table
    inputs.push_back(odd);
    machine::Input axis = in(Kind::joy_axis);
    axis.stick = 1;
    axis.axis = 1;
    axis.value = -1.0 / 3.0;
    inputs.push_back(axis);
    machine::Input button = in(Kind::joy_button);
    button.button = 1;
    button.down = true;
    inputs.push_back(button);
    machine::Input move = in(Kind::mouse_move);
    move.dx = -4;
    move.dy = 17;
    inputs.push_back(move);
    machine::Input click = in(Kind::mouse_button);
    click.button = 2;
    inputs.push_back(click);
    inputs.push_back(in(Kind::joy_connect));
    inputs.push_back(in(Kind::joy_disconnect));
    inputs.push_back(in(Kind::ctrl_break));
    std::string text;
    for (size_t i = 0; i < inputs.size(); ++i) text += host::recorded_line(40 + i, i * 1000, inputs[i]);
    const host::Script back = host::parse_script(text, "rec");
    ASSERT_EQ(back.actions.size(), inputs.size()) << text;
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(text);
        const machine::Input& a = back.actions[i].input;
        const machine::Input& b = inputs[i];
        EXPECT_EQ(back.actions[i].frame, 40 + i);
        EXPECT_EQ(back.actions[i].offset, i * 1000);
        EXPECT_TRUE(a.kind != Kind::key_down || !back.actions[i].repeats);
        EXPECT_EQ(a.kind == Kind::scan_bytes ? Kind::key_down : a.kind, b.kind);
        EXPECT_EQ(a.bytes, b.bytes);
        EXPECT_EQ(a.stick, b.stick);
        EXPECT_EQ(a.axis, b.axis);
        EXPECT_EQ(a.value, b.value);  // exactly
        EXPECT_EQ(a.button, b.button);
        EXPECT_EQ(a.down, b.down);
        EXPECT_EQ(a.dx, b.dx);
        EXPECT_EQ(a.dy, b.dy);
    }
    EXPECT_EQ(host::recorded_line(2, 0, in(Kind::power_off)), "2 off\n");
}

TEST(Script, BuiltInDemoCalibratesStickOneAndPressesEsc) {
    host::Script s = host::demo_script();
    int connects = 0, esc_downs = 0;
    for (const Action& a : s.actions) {
        connects += a.input.kind == Kind::joy_connect && a.input.stick == 0;
        esc_downs += a.input.kind == Kind::key_down && a.input.bytes == Bytes{0x01};
    }
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(esc_downs, 2);  // the end of calibration and the end of the test
}

TEST(Script, MissingFileIsAnError) { EXPECT_THROW(host::load_script("no/such/script.txt"), ScriptError); }

// Every form of action the reader takes, written as a recording writes it,
// reads back as the same input at the same time.
TEST(ScriptRecording, EveryActionFormReadsBackAsItself) {
    const char* const lines[] = {
        "0 key down a",
        "0 key up rshift",
        "1 key tap pause",
        "1 key make f10",
        "1 key break up",
        "1 key down ctrlbreak",
        "2 scan e0 46 e0 c6",
        "2 scan 7f",
        "3 joy 1 connect",
        "3 joy 2 disconnect",
        "4 joy 1 axis x 0.3",
        "4 joy 2 axis y -1",
        "4 joy 1 axis x -0",
        "4 joy 1 axis x none",
        "4 joy 2 axis y none",
        "5 joy 1 button 2 down",
        "5 joy 2 button 1 up",
        "6 mouse move -32768 32767",
        "6 mouse button left down",
        "6 mouse button right up",
        "6 mouse button middle down",
        "7 break",
        "7 break real",
        "7 break protected",
        "8 off",
        "9+77 off",
        "9+5 key make a",
        "18446744073709551611 off",
        "10+9223372036854775807 joy 1 axis y 0.1",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const host::Script s = host::parse_script(line, "t");
        ASSERT_FALSE(s.actions.empty());
        EXPECT_EQ(host_test::round_trip(s), "");
    }
    const host::Script prot = host::parse_script("7 break protected", "t");
    EXPECT_TRUE(prot.actions[0].input.to_protected_mode);
    EXPECT_EQ(host::recorded_line(7, 0, prot.actions[0].input), "7 break protected\n");
    const host::Script none = host::parse_script("4 joy 1 axis x none", "t");
    EXPECT_EQ(host::recorded_line(4, 0, none.actions[0].input), "4 joy 1 axis x none\n");
}

// Scripts of random actions and option lines, from fixed seeds: each one's
// recording reads back as it.
TEST(ScriptRecording, SeededRandomScriptsReadBackAsThemselves) {
    const char* const keys[] = {"esc",     "a",  "z",      "0",    "enter", "lshift", "ralt",      "f12",    "kp5",
                                "kpenter", "up", "delete", "lwin", "prtsc", "pause",  "ctrlbreak", "escape", "break"};
    const char* const options[] = {"--memory 48K",        "--memory 256M",
                                   "--conventional 0",    "--conventional 632K",
                                   "--mouse iret",        "--mouse none",
                                   "--mouse-buttons 1",   "--files 5",
                                   "--files 255",         "--fault read:C:\\DATAS\\X.BPP:15:always:protected",
                                   "--fault write:*:0:3", "--cpu-mhz 33.333",
                                   "--cpu-mhz 1000",      "--boot-time 2099-12-31T23:59:59"};
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](size_t n) { return size_t(rng() % n); };
        std::ostringstream text;
        std::set<std::string> set;  // one line an option, but for --fault
        for (const char* option : options) {
            const std::string name = std::string(option).substr(0, std::string(option).find(' '));
            if (pick(4) == 0 && (name == "--fault" || set.insert(name).second)) text << "option " << option << '\n';
        }
        if (pick(2)) text << "drive-hash 0123456789abcdef\n";
        uint64_t frame = 0;
        for (size_t i = 0, n = 1 + pick(60); i < n; ++i) {
            frame += pick(3);
            text << frame;
            if (pick(3) == 0) text << '+' << rng();
            text << ' ';
            switch (pick(10)) {
            case 0:
                text << "key " << std::array{"down", "up", "tap", "make", "break"}[pick(5)] << ' '
                     << keys[pick(std::size(keys) - 3)];
                break;  // pause and kin have no break code
            case 1: text << "scan " << std::hex << rng() % 256 << ' ' << rng() % 256 << std::dec; break;
            case 2: text << "joy " << 1 + pick(2) << (pick(2) ? " connect" : " disconnect"); break;
            case 3:
                text << "joy " << 1 + pick(2) << " axis " << (pick(2) ? 'x' : 'y') << ' ';
                if (pick(4) == 0) text << "none";
                else text << std::setprecision(int(1 + pick(17))) << (double(rng()) / 2147483647.5 - 1.0);
                break;
            case 4: text << "joy " << 1 + pick(2) << " button " << 1 + pick(2) << (pick(2) ? " down" : " up"); break;
            case 5: text << "mouse move " << int(rng() % 65536) - 32768 << ' ' << int(rng() % 65536) - 32768; break;
            case 6:
                text << "mouse button " << std::array{"left", "right", "middle"}[pick(3)]
                     << (pick(2) ? " down" : " up");
                break;
            case 7: text << "break" << std::array{"", " real", " protected"}[pick(3)]; break;
            case 8: text << "off"; break;
            case 9: text << "key tap " << keys[pick(std::size(keys))]; break;
            }
            text << (pick(5) == 0 ? "  # note\n" : "\n");
        }
        SCOPED_TRACE(text.str());
        host::Script s;
        try {
            s = host::parse_script(text.str(), "random");
        } catch (const ScriptError& e) {
            // A tap of a key without a break code, or an offset on a
            // screenshot, is the only refusal the grammar above allows.
            EXPECT_NE(std::string(e.what()).find("no break code"), std::string::npos) << e.what();
            continue;
        }
        EXPECT_EQ(host_test::round_trip(s), "");
    }
}

// Option lines head a script; they name the machine's options alone, with
// values those options take.
TEST(ScriptRecording, OptionLines) {
    const host::Script s = host::parse_script(
        "# recorded\noption --cpu-mhz 33\noption --fault read:A #B:2:1\ndrive-hash 00000000deadbeef\n1 off\n", "r");
    ASSERT_EQ(s.options.size(), 2u);
    EXPECT_EQ(s.options[0].name, "--cpu-mhz");
    EXPECT_EQ(s.options[0].value, "33");
    EXPECT_EQ(s.options[0].line, 2);
    EXPECT_EQ(s.options[1].value, "read:A #B:2:1");  // the rest of the line, '#' and all
    EXPECT_EQ(s.drive_hash, "00000000deadbeef");
    struct Case {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"option --frames 5", "'--frames' is not an option of the machine"},
        {"option --bogus 1", "'--bogus' is not an option"},
        {"option -h", "'-h' is not an option"},
        {"option", "missing option name"},
        {"option --memory   ", "--memory needs a value"},
        {"option --memory 512M", "--memory: '512M' is too large (at most 256M)"},
        {"option --fault read:X", "--fault"},
        {"option --memory 1M\noption --memory 1M", "--memory is set twice"},
        {"0 off\noption --memory 1M", "lines come before the first action"},
        {"0 off\ndrive-hash 0123456789abcdef", "lines come before the first action"},
        {"drive-hash 0123", "16 hex digits"},
        {"drive-hash 0123456789ABCDEF", "16 hex digits"},
    };
    for (const Case& c : cases) {
        try {
            host::parse_script(c.text, "r");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
    std::string many;
    for (size_t i = 0; i <= host::kMaxScriptOptions; ++i) many += "option --fault read:*:2:1\n";
    EXPECT_THROW(host::parse_script(many, "r"), ScriptError);
}

// Actions of one frame keep the order written, after those of the retrace
// itself: by frame, then offset, then line.
TEST(ScriptRecording, ActionsOfOneFrameKeepTheirOrder) {
    const host::Script s = host::parse_script(
        "5+100 mouse move 1 0\n5 mouse move 2 0\n4 off\n5+50 mouse move 3 0\n5 mouse move 4 0\n"
        "5+50 mouse move 5 0\n",
        "t");
    std::vector<int> order;
    for (const Action& a : s.actions) order.push_back(a.kind == Action::Kind::off ? 0 : a.input.dx);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 3, 5, 1}));
}

// Blank lines and comments are bounded too: a script of nothing else ends.
TEST(ScriptRecording, LinesWithoutAnActionAreBounded) {
    std::string blank(host::kMaxIdleLines, '\n');
    EXPECT_NO_THROW(host::parse_script(blank + "1 off\n" + blank + "2 off\n", "t"));
    try {
        host::parse_script(blank + "\n1 off\n", "t");
        ADD_FAILURE() << "accepted";
    } catch (const ScriptError& e) {
        EXPECT_EQ(std::string(e.what()), "t:65537: more than 65536 lines or 1048576 bytes without an action");
    }
}

// A recording is not held to the limit of a script a person writes.
TEST(ScriptRecording, RecordingsTakeMoreActionsThanWrittenScripts) {
    std::string actions;
    actions.reserve((host::kMaxScriptActions + 1) * 8);
    for (size_t i = 0; i <= host::kMaxScriptActions; ++i) actions += "7 break\n";
    EXPECT_THROW(host::parse_script(actions, "t"), ScriptError);
    const host::Script s = host::parse_script("option --cpu-mhz 66\n" + actions, "t");
    EXPECT_EQ(s.actions.size(), host::kMaxScriptActions + 1);
}

}  // namespace
