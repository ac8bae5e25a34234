#include "report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace host {
namespace {

using nlohmann::ordered_json;

std::string hex(unsigned v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// Machine time in microseconds, to the nanosecond.
double micros(machine::Time t) { return std::round(machine::to_seconds(t) * 1e9) / 1e3; }

std::string far_ptr(const machine::FarPtr& p, int offset_digits) {
    return hex(p.seg, 4) + ":" + hex(p.off, offset_digits);
}

void changed_vectors(ordered_json& list, const char* table, const std::vector<machine::FarPtr>& boot,
                     const std::vector<machine::FarPtr>& now, int offset_digits) {
    for (size_t v = 0; v < now.size(); ++v) {
        machine::FarPtr before = v < boot.size() ? boot[v] : machine::FarPtr{};
        if (now[v] == before) continue;
        list.push_back({{"vector", "0x" + hex(unsigned(v), 2)},
                        {"table", table},
                        {"boot", far_ptr(before, offset_digits)},
                        {"now", far_ptr(now[v], offset_digits)}});
    }
}

// Where an interrupts-off stretch was: "vector 08h" inside a handler,
// otherwise the ports it used ("ports 201h", "ports 3C8h 3C9h", "no ports").
std::string stretch_place(const machine::OffStretch& s) {
    if (s.vector >= 0) return "vector " + hex(unsigned(s.vector), 2) + 'h';
    if (s.port_count == 0) return "no ports";
    std::string w = "ports";
    for (int i = 0; i < s.port_count; ++i) {
        w += ' ';
        w += hex(s.ports[i], 2);
        w += 'h';
    }
    if (s.more_ports) w += " and more";
    return w;
}

}  // namespace

int exit_status(const Outcome& o) {
    switch (o.end) {
    case Outcome::End::exited: return o.status & 0xFF;
    case Outcome::End::switched_off: return kStatusSwitchedOff;
    case Outcome::End::halted: return kStatusHalted;
    }
    return kStatusHalted;
}

std::string report_json(const Observation& obs, const Outcome& outcome) {
    ordered_json r;
    const char* end = outcome.end == Outcome::End::exited         ? "exit"
                      : outcome.end == Outcome::End::switched_off ? "switched_off"
                                                                  : "halted";
    r["end"] = end;
    if (outcome.end == Outcome::End::exited) r["exit_status"] = outcome.status;
    else r["exit_status"] = nullptr;
    r["switched_off"] = outcome.end == Outcome::End::switched_off;
    if (outcome.end == Outcome::End::halted) r["halt"] = outcome.halt_message;
    r["frames"] = obs.frames;
    r["seconds"] = obs.seconds;
    r["bios_ticks"] = obs.bios_ticks;

    ordered_json vectors = ordered_json::array();
    changed_vectors(vectors, "protected", obs.boot.pm_vectors, obs.now.pm_vectors, 8);
    changed_vectors(vectors, "real", obs.boot.rm_vectors, obs.now.rm_vectors, 4);
    r["vectors_changed"] = vectors;

    r["pit"] = {{"mode", obs.now.pit_mode}, {"count", obs.now.pit_count}};
    r["video_mode"] = obs.now.video_mode;
    r["video_state_as_boot"] = obs.now.video_mode == obs.boot.video_mode &&
                               obs.now.video_registers == obs.boot.video_registers && obs.now.dac == obs.boot.dac;
    r["open_handles"] = obs.open_files;
    r["heap_in_use"] = obs.heap_in_use;
    r["conventional_in_use"] = obs.conventional_in_use;

    ordered_json ints = ordered_json::object();
    for (size_t v = 0; v < obs.interrupts.size(); ++v) {
        const machine::InterruptCount& c = obs.interrupts[v];
        if (c.protected_mode == 0 && c.real_mode == 0) continue;
        ints["0x" + hex(unsigned(v), 2)] = {{"protected", c.protected_mode}, {"real", c.real_mode}};
    }
    r["interrupts"] = ints;

    ordered_json latency = ordered_json::object();
    for (int irq = 0; irq < 8; ++irq) {
        const machine::LatencyStats& s = obs.timing.irq[irq];
        if (s.count == 0) continue;
        latency["0x" + hex(unsigned(8 + irq), 2)] = {{"max", micros(s.max)}, {"mean", micros(s.total / s.count)}};
    }
    ordered_json longest = ordered_json::array();
    for (int i = 0; i < obs.timing.longest_count; ++i) {
        const machine::OffStretch& s = obs.timing.longest[i];
        longest.push_back(
            {{"us", micros(s.length)}, {"start_us", micros(s.start)}, {"frame", s.frame}, {"where", stretch_place(s)}});
    }
    r["timing"] = {{"irq_latency_us", latency},
                   {"interrupts_off_max_us", micros(obs.timing.interrupts_off_max)},
                   {"interrupts_off_longest", longest}};
    return r.dump(2) + "\n";
}

}  // namespace host
