#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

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
    EXPECT_TRUE(o.config.faults.empty());
    EXPECT_EQ(host::resolve_front(o, true), host::FrontEnd::window);
    EXPECT_EQ(host::resolve_front(o, false), host::FrontEnd::headless);
    EXPECT_TRUE(host::resolve_paced(o, host::FrontEnd::window));
    EXPECT_FALSE(host::resolve_paced(o, host::FrontEnd::headless));
}

TEST(Options, EveryOptionLandsInItsField) {
    host::Options o = parse({"--headless", "--virtual", "--script", "s.txt", "--frames=300", "--screenshot", "a.png",
                             "--report", "r.json", "--memory", "48K", "--conventional=0", "--mouse", "iret",
                             "--fault", "read:DATAS\\TESTMAP.BPP:2:3", "--fault", "write:*:0:always", "--drive-c",
                             "dir", "--files", "20", "--handles-used", "15", "--scale", "3", "--cpu-mhz", "33.5",
                             "--end-screenshot", "e.png", "--record", "rec.txt", "--mouse-speed", "0.5"});
    EXPECT_EQ(o.front, host::FrontEnd::headless);
    EXPECT_EQ(o.timing, host::Timing::virtual_time);
    EXPECT_EQ(o.script, "s.txt");
    EXPECT_EQ(o.frames, 300u);
    EXPECT_EQ(o.screenshot, "a.png");
    EXPECT_EQ(o.report, "r.json");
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
    EXPECT_EQ(o.end_screenshot, "e.png");
    EXPECT_EQ(o.record, "rec.txt");
    EXPECT_DOUBLE_EQ(o.mouse_speed, 0.5);
    EXPECT_FALSE(host::resolve_paced(o, host::FrontEnd::window));
    EXPECT_EQ(parse({"--no-mouse"}).config.mouse, machine::MouseKind::absent_zero);
    EXPECT_TRUE(parse({"--help"}).help);
    EXPECT_TRUE(parse({"--demo"}).demo);
}

TEST(Options, Sizes) {
    EXPECT_EQ(host::parse_size("0", "--x"), 0u);
    EXPECT_EQ(host::parse_size("4096", "--x"), 4096u);
    EXPECT_EQ(host::parse_size("640K", "--x"), 640u * 1024);
    EXPECT_EQ(host::parse_size("16m", "--x"), 16u << 20);
    EXPECT_EQ(host::parse_size("4095M", "--x"), 4095u << 20);
    for (const char* bad : {"", "K", "-1", "1.5M", "12Q", "4096M", "99999999999", " 1"})
        EXPECT_THROW(host::parse_size(bad, "--x"), OptionError) << bad;
}

TEST(Options, FaultKeepsColonsOfTheName) {
    machine::Fault f = host::parse_fault("read:C:\\DATAS\\X.BPP:15:1");
    EXPECT_EQ(f.name, "C:\\DATAS\\X.BPP");
    EXPECT_EQ(f.code, 15);
    EXPECT_EQ(f.count, 1);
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
        {{"--memory", "512M"}, "--memory"},
        {{"--conventional", "641K"}, "--conventional"},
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
        {{"--drive-c="}, "--drive-c"},
        {{"--demo", "--script", "s"}, "--demo"},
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

}  // namespace
