#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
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
    EXPECT_TRUE(parse({"--demo"}).demo);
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
