#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report.h"

namespace {

using nlohmann::json;

host::Observation booted_machine() {
    host::Observation o;
    o.boot.pm_vectors.assign(256, machine::FarPtr{0x08, 0x1000});
    o.boot.rm_vectors.assign(256, machine::FarPtr{0xF000, 0xFF53});
    o.boot.pit_mode = 3;
    o.boot.pit_count = 65536;
    o.boot.video_mode = 3;
    o.boot.video_registers.assign(61, 7);
    o.boot.dac.assign(768, 42);
    o.now = o.boot;
    o.interrupts.resize(256);
    return o;
}

TEST(Report, AMachineBackAsAtBoot) {
    host::Observation o = booted_machine();
    o.now.pit_count = 65535;
    o.frames = 421;
    o.bios_ticks = 130;
    o.seconds = 7.25;
    o.interrupts[0x08] = {1000, 12};
    o.interrupts[0x21] = {5, 0};
    json r = json::parse(host::report_json(o, {host::Outcome::End::exited, 0, {}}));
    EXPECT_EQ(r["end"], "exit");
    EXPECT_EQ(r["exit_status"], 0);
    EXPECT_EQ(r["switched_off"], false);
    EXPECT_EQ(r["frames"], 421);
    EXPECT_EQ(r["bios_ticks"], 130);
    EXPECT_EQ(r["seconds"], 7.25);
    EXPECT_EQ(r["vectors_changed"], json::array());
    EXPECT_EQ(r["pit"], (json{{"mode", 3}, {"count", 65535}}));
    EXPECT_EQ(r["video_mode"], 3);
    EXPECT_EQ(r["video_state_as_boot"], true);
    EXPECT_EQ(r["open_handles"], json::array());
    EXPECT_EQ(r["heap_in_use"], 0);
    EXPECT_EQ(r["conventional_in_use"], 0);
    EXPECT_EQ(r["interrupts"],
              (json{{"0x08", {{"protected", 1000}, {"real", 12}}}, {"0x21", {{"protected", 5}, {"real", 0}}}}));
    EXPECT_FALSE(r.contains("halt"));
}

// Latencies in microseconds of machine time, per hardware vector taken.
TEST(Report, TimingInMicroseconds) {
    host::Observation o = booted_machine();
    const machine::Time us = machine::clocks(machine::kPitHz) / 1000000;  // within 2^-16 clock
    o.timing.irq[0] = {4, 4 * 3 * us, 9 * us};
    o.timing.irq[1] = {1, 2000 * us, 2000 * us};
    o.timing.interrupts_off_max = 630 * us;
    json r = json::parse(host::report_json(o, {host::Outcome::End::exited, 0, {}}));
    const json& t = r["timing"];
    ASSERT_EQ(t["irq_latency_us"].size(), 2u);
    EXPECT_NEAR(t["irq_latency_us"]["0x08"]["mean"].get<double>(), 3.0, 0.001);
    EXPECT_NEAR(t["irq_latency_us"]["0x08"]["max"].get<double>(), 9.0, 0.001);
    EXPECT_NEAR(t["irq_latency_us"]["0x09"]["max"].get<double>(), 2000.0, 0.01);
    EXPECT_NEAR(t["interrupts_off_max_us"].get<double>(), 630.0, 0.01);
    EXPECT_EQ(t["interrupts_off_longest"], json::array());
}

// The longest stretches in their order, each with where it was: the handler's
// vector, or the ports it used.
TEST(Report, LongestStretchesSayWhereTheyWere) {
    host::Observation o = booted_machine();
    auto stretch = [&](uint64_t length, uint64_t start, uint64_t frame, int vector,
                       std::initializer_list<uint16_t> ports, bool more) {
        machine::OffStretch s;
        s.length = machine::micros(length);
        s.start = machine::micros(start);
        s.frame = frame;
        s.vector = vector;
        for (uint16_t p : ports) s.ports[s.port_count++] = p;
        s.more_ports = more;
        return s;
    };
    o.timing.longest[0] = stretch(4200, 100000, 6, -1, {0x201}, false);
    o.timing.longest[1] = stretch(300, 20000, 1, 0x08, {0x20, 0x3DA}, false);
    o.timing.longest[2] = stretch(12, 5000, 0, -1, {0x20, 0x21, 0x40, 0x43, 0x3C8, 0x3C9}, true);
    o.timing.longest[3] = stretch(2, 70, 0, -1, {}, false);
    o.timing.longest_count = 4;
    json r = json::parse(host::report_json(o, {host::Outcome::End::exited, 0, {}}));
    const json& l = r["timing"]["interrupts_off_longest"];
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0]["us"].get<double>(), 4200.0);
    EXPECT_EQ(l[0]["start_us"].get<double>(), 100000.0);
    EXPECT_EQ(l[0]["frame"], 6);
    const char* where[] = {"ports 201h", "vector 08h", "ports 20h 21h 40h 43h 3C8h 3C9h and more", "no ports"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(l[i]["where"], where[i]) << i;
    EXPECT_EQ(l[1].size(), 4u);  // us, start_us, frame, where
}

TEST(Report, WhatALeftoverLooksLike) {
    host::Observation o = booted_machine();
    o.now.pm_vectors[0x09] = {0x0C, 0x2000};
    o.now.rm_vectors[0x1C] = {0x9000, 0x0010};
    o.now.dac[5] = 0;
    o.open_files = {"datas\\testmap.bpp"};
    o.heap_in_use = 65552;
    o.conventional_in_use = 256;
    json r = json::parse(host::report_json(o, {host::Outcome::End::halted, 0, "vector 09h points nowhere"}));
    EXPECT_EQ(r["end"], "halted");
    EXPECT_TRUE(r["exit_status"].is_null());
    EXPECT_EQ(r["halt"], "vector 09h points nowhere");
    EXPECT_EQ(r["video_state_as_boot"], false);
    EXPECT_EQ(r["open_handles"], json::array({"datas\\testmap.bpp"}));
    EXPECT_EQ(r["heap_in_use"], 65552);
    EXPECT_EQ(r["conventional_in_use"], 256);
    ASSERT_EQ(r["vectors_changed"].size(), 2u);
    EXPECT_EQ(r["vectors_changed"][0],
              (json{{"vector", "0x09"}, {"table", "protected"}, {"boot", "0008:00001000"}, {"now", "000C:00002000"}}));
    EXPECT_EQ(r["vectors_changed"][1],
              (json{{"vector", "0x1C"}, {"table", "real"}, {"boot", "F000:FF53"}, {"now", "9000:0010"}}));

    host::Observation modes = booted_machine();
    modes.now.video_mode = 0x13;
    EXPECT_EQ(json::parse(host::report_json(modes, {}))["video_state_as_boot"], false);
    host::Observation regs = booted_machine();
    regs.now.video_registers[3] = 0;
    EXPECT_EQ(json::parse(host::report_json(regs, {}))["video_state_as_boot"], false);
}

TEST(Report, ExitStatuses) {
    using End = host::Outcome::End;
    EXPECT_EQ(host::exit_status({End::exited, 0, {}}), 0);
    EXPECT_EQ(host::exit_status({End::exited, 0x107, {}}), 7);
    EXPECT_EQ(host::exit_status({End::switched_off, 0, {}}), host::kStatusSwitchedOff);
    EXPECT_EQ(host::exit_status({End::halted, 0, "x"}), host::kStatusHalted);
    json off = json::parse(host::report_json(booted_machine(), {End::switched_off, 0, {}}));
    EXPECT_EQ(off["switched_off"], true);
    EXPECT_TRUE(off["exit_status"].is_null());
}

}  // namespace
