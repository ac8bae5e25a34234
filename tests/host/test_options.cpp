#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "script.h"
#include "support/temp_dir.h"

namespace {

using host::OptionError;

host::Options parse(std::vector<const char*> args) { return host::parse_options(args); }

TEST(Options, Defaults) {
    host::Options o = parse({});
    EXPECT_EQ(o.front, host::FrontEnd::automatic);
    EXPECT_EQ(o.timing, host::Timing::automatic);
    EXPECT_FALSE(o.frames);
    EXPECT_EQ(o.config.heap_size, 16u << 20);
    EXPECT_EQ(o.config.mouse, machine::MouseKind::present);
    EXPECT_EQ(o.config.video_bus, machine::VideoBus::vlb);
    EXPECT_TRUE(o.config.faults.empty());
    EXPECT_EQ(host::resolve_front(o, true), host::FrontEnd::window);
    EXPECT_EQ(host::resolve_front(o, false), host::FrontEnd::headless);
    EXPECT_TRUE(host::resolve_paced(o, host::FrontEnd::window));
    EXPECT_FALSE(host::resolve_paced(o, host::FrontEnd::headless));
}

TEST(Options, EveryOptionLandsInItsField) {
    // clang-format off
    host::Options o = parse({"--headless", "--virtual", "--script", "s.txt", "--frames=300", "--screenshot", "a.png",
                             "--report", "r.json", "--memory", "48K", "--conventional=0", "--mouse", "iret",
                             "--fault", "read:DATAS\\TESTMAP.BPP:2:3", "--fault", "write:*:0:always", "--drive-c",
                             "dir", "--files", "20", "--handles-used", "15", "--scale", "3", "--cpu-mhz", "33.5",
                              "--video-bus", "isa",
                              "--trace", "t.txt", "--trace-only", "ports,dos,if",
                             "--end-screenshot", "e.png", "--record", "rec.txt", "--mouse-speed", "0.5"});
    // clang-format on
    EXPECT_EQ(o.front, host::FrontEnd::headless);
    EXPECT_EQ(o.timing, host::Timing::virtual_time);
    EXPECT_EQ(o.script, "s.txt");
    EXPECT_EQ(o.frames, 300u);
    EXPECT_EQ(o.screenshot, "a.png");
    EXPECT_EQ(o.report, "r.json");
    EXPECT_EQ(o.trace, "t.txt");
    EXPECT_EQ(o.trace_kinds, machine::kTracePorts | machine::kTraceDos | machine::kTraceIf);
    EXPECT_EQ(o.config.heap_size, 48u * 1024);
    EXPECT_EQ(o.config.conventional_free, 0u);
    EXPECT_EQ(o.config.mouse, machine::MouseKind::absent_iret);
    ASSERT_EQ(o.config.faults.size(), 2u);
    EXPECT_EQ(o.config.faults[0].op, machine::FaultOp::read);
    EXPECT_EQ(o.config.faults[0].name, "DATAS\\TESTMAP.BPP");
    EXPECT_EQ(o.config.faults[0].code, 2);
    EXPECT_EQ(o.config.faults[0].count, 3);
    EXPECT_EQ(o.config.faults[1].op, machine::FaultOp::write);
    EXPECT_EQ(o.config.faults[1].count, -1);
    EXPECT_EQ(o.config.drive_c, "dir");
    EXPECT_EQ(o.config.files_limit, 20);
    EXPECT_EQ(o.handles_used, 15);
    EXPECT_EQ(o.scale, 3);
    EXPECT_DOUBLE_EQ(o.config.cpu_mhz, 33.5);
    EXPECT_EQ(o.config.video_bus, machine::VideoBus::isa);
    EXPECT_EQ(o.end_screenshot, "e.png");
    EXPECT_EQ(o.record, "rec.txt");
    EXPECT_DOUBLE_EQ(o.mouse_speed, 0.5);
    EXPECT_FALSE(host::resolve_paced(o, host::FrontEnd::window));
    EXPECT_EQ(parse({"--no-mouse"}).config.mouse, machine::MouseKind::absent_zero);
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"-h"}).help);
    EXPECT_TRUE(parse({"--version"}).version);
    EXPECT_TRUE(parse({"--fullscreen"}).fullscreen);
    EXPECT_TRUE(parse({"--demo"}).demo);
    EXPECT_EQ(o.given,
              (std::set<std::string, std::less<>>{
                  "--headless",     "--virtual",      "--script",   "--frames", "--screenshot", "--report",
                  "--memory",       "--conventional", "--mouse",    "--fault",  "--drive-c",    "--files",
                  "--handles-used", "--scale",        "--cpu-mhz",  "--trace",  "--trace-only", "--end-screenshot",
                  "--record",       "--mouse-speed",  "--video-bus"}));
}

TEST(Options, BootTime) {
    EXPECT_EQ(parse({}).config.boot_time, (machine::DateTime{1994, 1, 3, 0, 0, 0}));
    EXPECT_EQ(parse({"--boot-time", "1999-12-31 23:59:30"}).config.boot_time,
              (machine::DateTime{1999, 12, 31, 23, 59, 30}));
    EXPECT_EQ(parse({"--boot-time=2000-02-29T08:05:01"}).config.boot_time, (machine::DateTime{2000, 2, 29, 8, 5, 1}));
    const machine::DateTime now = parse({"--boot-time", "now"}).config.boot_time;
    EXPECT_GE(now.year, 2000);
}

TEST(Options, Sizes) {
    EXPECT_EQ(host::parse_size("0", "--x"), 0u);
    EXPECT_EQ(host::parse_size("4096", "--x"), 4096u);
    EXPECT_EQ(host::parse_size("640K", "--x"), 640u * 1024);
    EXPECT_EQ(host::parse_size("16m", "--x"), 16u << 20);
    EXPECT_EQ(host::parse_size("4095M", "--x"), 4095u << 20);
    // Too large for a limit is still a size: the option says its limit.
    EXPECT_EQ(host::parse_size("4096M", "--x"), 4096ull << 20);
    EXPECT_EQ(host::parse_size("99999999999999999999k", "--x"), UINT64_MAX);
    for (const char* bad : {"", "K", "-1", "+1", "1.5M", "12Q", " 1", "1 "})
        EXPECT_THROW(host::parse_size(bad, "--x"), OptionError) << bad;
}

TEST(Options, FaultKeepsColonsOfTheName) {
    machine::Fault f = host::parse_fault("read:C:\\DATAS\\X.BPP:15:1");
    EXPECT_EQ(f.name, "C:\\DATAS\\X.BPP");
    EXPECT_EQ(f.code, 15);
    EXPECT_EQ(f.count, 1);
}

TEST(Options, FaultModeIsAnOptionalFifthField) {
    struct Case {
        const char* text;
        const char* name;
        bool protected_mode;
    };
    for (const Case& c :
         {Case{"read:X:2:1", "X", false}, Case{"read:X:2:1:real", "X", false},
          Case{"write:*:0:always:protected", "*", true}, Case{"read:C:\\REAL:2:3:protected", "C:\\REAL", true}}) {
        SCOPED_TRACE(c.text);
        machine::Fault f = host::parse_fault(c.text);
        EXPECT_EQ(f.name, c.name);
        EXPECT_EQ(f.to_protected_mode, c.protected_mode);
    }
    EXPECT_THROW(host::parse_fault("read:X:2:1:pm"), OptionError);
    EXPECT_THROW(host::parse_fault("read:X:protected"), OptionError);
}

TEST(Options, BadCommandLinesAreErrorsNamingTheOption) {
    struct Case {
        std::vector<const char*> args;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"stray"}, "stray"},
        {{"--script"}, "--script"},
        {{"--frames", "0"}, "--frames"},
        {{"--frames", "ten"}, "--frames"},
        {{"--memory", "512M"}, "--memory: '512M' is too large (at most 256M)"},
        {{"--memory", "4096M"}, "--memory: '4096M' is too large (at most 256M)"},
        {{"--memory", "99999999999999999999"}, "at most 256M"},
        {{"--memory", "lots"}, "--memory: 'lots' is not a size"},
        {{"--conventional", "633K"}, "--conventional: '633K' is too large (at most 632K)"},
        {{"--mouse", "maybe"}, "--mouse"},
        {{"--headless=yes"}, "--headless"},
        {{"--fault", "read:X"}, "--fault"},
        {{"--fault", "seek:X:2:1"}, "OP"},
        {{"--fault", "read::2:1"}, "NAME"},
        {{"--fault", "read:X:16:1"}, "CODE"},
        {{"--fault", "read:X:2:0"}, "COUNT"},
        {{"--fault", "read:X:2:never"}, "COUNT"},
        {{"--files", "300"}, "--files"},
        {{"--files", "10", "--handles-used", "6"}, "--handles-used"},
        {{"--scale", "0"}, "--scale"},
        {{"--mouse-speed", "0"}, "--mouse-speed"},
        {{"--mouse-speed", "fast"}, "--mouse-speed"},
        {{"--record="}, "--record"},
        {{"--end-screenshot"}, "--end-screenshot"},
        {{"--cpu-mhz", "nan"}, "--cpu-mhz"},
        {{"--video-bus", "pci"}, "--video-bus"},
        {{"--trace="}, "--trace"},
        {{"--trace-only", "ports,disk"}, "'disk'"},
        {{"--trace-only", "irq,"}, "''"},
        {{"--trace-only", "irq"}, "no --trace given"},
        {{"--drive-c="}, "--drive-c"},
        {{"--demo", "--script", "s"}, "--demo"},
        {{"--boot-time", "1994-02-30 10:00:00"}, "--boot-time"},
        {{"--boot-time", "1979-12-31 23:59:59"}, "1980"},
        {{"--boot-time", "1994-01-03 24:00:00"}, "--boot-time"},
        {{"--boot-time", "1994-1-3 10:00:00"}, "--boot-time"},
    };
    for (const Case& c : cases) {
        try {
            parse(c.args);
            ADD_FAILURE() << "accepted " << c.args[0];
        } catch (const OptionError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

// Drive C: without --drive-c: the current directory when it has the
// picture (in any case of its letters), else the data directory when that
// has it, else the current directory; one line says which.
TEST(Options, DriveCDefault) {
    const test_support::TempDir tmp("vosk-options");
    const auto with = tmp / "with", upper = tmp / "upper", data = tmp / "data", empty = tmp / "empty";
    tmp.write("with/datas/testmap.bpp", "x");
    tmp.write("upper/DATAS/TestMap.BPP", "x");
    tmp.write("data/datas/testmap.bpp", "x");
    tmp.write("empty/datas/testmap.bpp.old", "x");
    tmp.write("empty/testmap.bpp", "x");
    std::filesystem::create_directories(tmp / "dirpic/datas/testmap.bpp");  // a directory, not a picture
    struct Case {
        std::filesystem::path current, data_dir, expect;
        std::string says;
    } cases[] = {
        {with, data, with, "the current directory"},
        {upper, data, upper, "the current directory"},
        {empty, data, data, "no datas/testmap.bpp in the current directory"},
        {tmp / "dirpic", data, data, "no datas/testmap.bpp"},
        {empty, tmp / "nowhere", empty, "neither it nor " + (tmp / "nowhere").string()},
        {empty, {}, empty, "neither it nor an installed data directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.string() + " / " + c.data_dir.string());
        host::Options o = parse({});
        const std::string line = host::choose_drive_c(o, c.current, c.data_dir);
        EXPECT_EQ(o.config.drive_c, c.expect.string());
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << "one line";
    }
    host::Options given = parse({"--drive-c", "elsewhere"});
    EXPECT_EQ(host::choose_drive_c(given, with, data), "");
    EXPECT_EQ(given.config.drive_c, "elsewhere");
}

}  // namespace

namespace {

std::string squeezed(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

// A line of roff as text: without its font request, font escapes and
// quotes, "\\-" as "-".
std::string roff_text(std::string line) {
    for (const char* request : {".BI ", ".BR ", ".IR ", ".RB ", ".RI ", ".B ", ".I "})
        if (line.starts_with(request)) {
            line.erase(0, std::strlen(request));
            break;
        }
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
            out += '-';
            ++i;
        } else if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
            i += 2;
        } else if (line[i] != '"') {
            out += line[i];
        }
    }
    return out;
}

// The options a text names: words that start with "--", and "-h".
std::vector<std::string> options_named(const std::string& text) {
    std::vector<std::string> names;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && std::string_view(" `,\n").find(text[i - 1]) == std::string_view::npos))
            continue;
        size_t end = i + 1;
        while (end < text.size() && (std::islower((unsigned char)text[end]) || text[end] == '-')) ++end;
        const std::string name = text.substr(i, end - i);
        if (name.starts_with("--") || name == "-h") names.push_back(name);
        i = end;
    }
    return names;
}

bool accepts(const host::OptionSpec& spec, const std::string& value) {
    try {
        // Handles used fit under the most FILES= alone.
        if (spec.name == "--handles-used") parse({"--files", "255", spec.name.data(), value.c_str()});
        else parse({spec.name.data(), value.c_str()});
        return true;
    } catch (const OptionError&) {
        return false;
    }
}

}  // namespace

// Each option's limits, as every text states them, are where the parser
// draws the line: both ends taken, a step beyond each refused.
TEST(OptionTable, StatedLimitsAreTheParsersLimits) {
    int checked = 0;
    for (const host::OptionSpec& spec : host::option_table()) {
        if (spec.limits.empty()) continue;
        SCOPED_TRACE(std::string(spec.name));
        const std::string limits(spec.limits);
        // The value that puts `n` where the limit is stated.
        auto value = [&](const std::string& n) {
            if (spec.name == "--fault") return "read:*:" + n + ":1";
            if (spec.name == "--boot-time") return n + "-06-15 12:00:00";
            return n;
        };
        if (const size_t to = limits.find(" to "); to != std::string::npos) {
            const std::string first = limits.substr(0, to), last = limits.substr(to + 4);
            const bool fraction = limits.find('.') != std::string::npos;
            const double lo = std::stod(first), hi = std::stod(last);
            auto text = [](double v) {
                std::ostringstream t;
                t << v;
                return t.str();
            };
            EXPECT_TRUE(accepts(spec, value(first)));
            EXPECT_TRUE(accepts(spec, value(last)));
            EXPECT_FALSE(accepts(spec, value(text(fraction ? lo * 0.99 : lo - 1))));
            EXPECT_FALSE(accepts(spec, value(text(fraction ? hi * 1.01 : hi + 1))));
        } else if (limits.starts_with("at most ")) {
            const std::string most = limits.substr(8);
            EXPECT_TRUE(accepts(spec, most));
            EXPECT_FALSE(accepts(spec, std::to_string(host::parse_size(most, "--x") + 1)));
        } else if (limits.ends_with(" or more")) {
            const std::string least = limits.substr(0, limits.size() - 8);
            EXPECT_TRUE(accepts(spec, least));
            EXPECT_FALSE(accepts(spec, std::to_string(std::stoi(least) - 1)));
        } else {
            ADD_FAILURE() << "limits in no known form: " << limits;
        }
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

// --help, the man page's OPTIONS and the README's option list hold every
// option of the table with its limits, and no option it lacks.
TEST(OptionTable, HelpManPageAndReadmeShowEveryOption) {
    auto read = [](const char* name) {
        std::ifstream in(std::string(VOSK_SOURCE_DIR) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // The man page's paragraphs (.TP, tag line first), with roff's escapes
    // and font requests taken out.
    std::vector<std::string> man;
    {
        std::string page = read("man/vosk.1");
        ASSERT_FALSE(page.empty());
        const size_t at = page.find(".SH OPTIONS"), end = page.find("\n.SH ", at + 1);
        ASSERT_NE(at, std::string::npos);
        std::istringstream lines(page.substr(at, end - at));
        std::string line;
        while (std::getline(lines, line)) {
            if (line == ".TP" || line.starts_with(".SS") || line == ".PP") {
                man.emplace_back();
                continue;
            }
            if (man.empty()) continue;
            man.back() += roff_text(line) + "\n";
        }
    }
    // The README's rows of the option table.
    std::vector<std::string> readme;
    {
        const std::string text = read("README.md");
        const size_t at = text.find("### Options"), end = text.find("\n### ", at + 1);
        ASSERT_NE(at, std::string::npos);
        std::istringstream lines(text.substr(at, end - at));
        std::string line;
        while (std::getline(lines, line))
            if (line.starts_with("| `")) readme.push_back(line);
    }
    const std::string help = host::usage();
    for (const host::OptionSpec& spec : host::option_table()) {
        SCOPED_TRACE(std::string(spec.name));
        const std::string name(spec.name);
        const std::string head = name + (spec.value.empty() ? "" : " " + std::string(spec.value));
        const size_t in_help = help.find(head);
        ASSERT_NE(in_help, std::string::npos);
        const std::string paragraph = help.substr(in_help, help.find("\n  -", in_help) - in_help);
        EXPECT_NE(squeezed(paragraph).find(spec.limits), std::string::npos) << paragraph;
        if (!spec.alias.empty()) {
            EXPECT_NE(help.find(std::string(spec.alias) + ", " + name), std::string::npos);
        }

        int tags = 0;
        for (const std::string& p : man) {
            const std::string tag = p.substr(0, p.find('\n'));
            const std::vector<std::string> named = options_named(tag);
            if (std::find(named.begin(), named.end(), name) == named.end()) continue;
            ++tags;
            EXPECT_NE(squeezed(tag).find(head), std::string::npos) << tag;
            EXPECT_NE(squeezed(p).find(spec.limits), std::string::npos) << p;
            if (!spec.alias.empty()) {
                EXPECT_NE(tag.find(std::string(spec.alias)), std::string::npos) << tag;
            }
        }
        EXPECT_EQ(tags, 1) << "paragraphs of the man page";

        int rows = 0;
        for (const std::string& row : readme) {
            const std::string first = row.substr(0, row.find(" | ", 2));
            if (first.find("`" + name + "`") == std::string::npos && first.find("`" + head + "`") == std::string::npos)
                continue;
            ++rows;
            EXPECT_NE(first.find("`" + head + "`"), std::string::npos) << row;
            EXPECT_NE(row.find(spec.limits), std::string::npos) << row;
        }
        EXPECT_EQ(rows, 1) << "rows of the README";
    }
    // Nothing the table does not know.
    std::string docs;
    for (const std::string& p : man) docs += p.substr(0, p.find('\n')) + "\n";
    for (const std::string& row : readme) docs += row.substr(0, row.find(" | ", 2)) + "\n";
    for (const std::string& name : options_named(docs)) EXPECT_NE(host::find_option(name), nullptr) << name;
}

// The option lines a recording writes read back as the same machine; the
// command line's own options win, each with one note.
TEST(OptionTable, RecordedOptionsReadBackAsTheSameMachine) {
    const host::Options o = parse({"--memory",        "1M",
                                   "--conventional",  "100K",
                                   "--mouse",         "iret",
                                   "--mouse-buttons", "2",
                                   "--files",         "20",
                                   "--handles-used",  "3",
                                   "--fault",         "read:C:\\X:2:always",
                                   "--fault",         "write:*:0:1:protected",
                                   "--cpu-mhz",       "33.3333",
                                   "--boot-time",     "2012-02-29 13:14:15",
                                   "--frames",        "9",
                                   "--scale",         "2"});
    const std::string header = host::recorded_options(o);
    EXPECT_EQ(header.find("--frames"), std::string::npos);
    EXPECT_EQ(header.find("--scale"), std::string::npos);
    const host::Script s = host::parse_script(header, "rec");
    host::Options replayed;
    std::vector<std::string> notes;
    host::apply_recorded(replayed, s.options, "rec", notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(host::recorded_options(replayed), header);
    EXPECT_EQ(replayed.config.faults.size(), 2u);
    EXPECT_EQ(replayed.config.cpu_mhz, 33.3333);
    EXPECT_EQ(replayed.config.boot_time, (machine::DateTime{2012, 2, 29, 13, 14, 15}));

    // Values in another form than the recorder's are the same values.
    notes.clear();
    host::Options same = parse({"--memory", "1M", "--boot-time", "2012-02-29 13:14:15"});
    host::apply_recorded(
        same, host::parse_script("option --memory 1024K\noption --boot-time 2012-02-29 13:14:15\n", "rec").options,
        "rec", notes);
    EXPECT_TRUE(notes.empty()) << notes.front();

    host::Options mine = parse({"--cpu-mhz", "50", "--no-mouse", "--memory", "1M"});
    host::apply_recorded(mine, s.options, "rec", notes);
    EXPECT_EQ(mine.config.cpu_mhz, 50.0);
    EXPECT_EQ(mine.config.mouse, machine::MouseKind::absent_zero);
    EXPECT_EQ(mine.config.files_limit, 20);
    EXPECT_EQ(notes, (std::vector<std::string>{"--mouse none from the command line, not the recording's iret",
                                               "--cpu-mhz 50 from the command line, not the recording's 33.3333"}));
    // A recording without faults had none; the command line's stand.
    notes.clear();
    host::Options faulty = parse({"--fault", "read:*:2:1"});
    host::apply_recorded(faulty, host::parse_script("option --memory 1M\n", "rec").options, "rec", notes);
    EXPECT_EQ(faulty.config.faults.size(), 1u);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"--fault read:*:2:1:real from the command line, not the recording's none"}));
    // A recorded machine the launcher refuses names the line.
    host::Options plain;
    EXPECT_THROW(
        host::apply_recorded(plain, host::parse_script("option --files 5\noption --handles-used 3\n", "rec").options,
                             "rec", notes),
        OptionError);
}
