// Throughput of the event walks: over real songs (the files listed in the
// file that QUIRVEL_BENCH_SONGS names), over generated track data, and over
// items made of nothing but the events the fast paths cannot take.
#include "midibuild.h"
#include "quirvel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

// About 16 MB of Standard MIDI track events on all channels.
const midibuild::bytes& smf_events() {
    static const midibuild::bytes events = [] {
        midibuild::rng r{42};
        midibuild::bytes all;
        for (int ch = 0; all.size() < (16u << 20); ch = (ch + 1) % 16)
            midibuild::append(all, midibuild::smf_track_events(r, ch, 64 * 1024));
        return all;
    }();
    return events;
}

const midibuild::bytes& xmidi_file() {
    static const midibuild::bytes file = [] {
        midibuild::rng r{43};
        return midibuild::song_xmidi(r, 16u << 20, 8);
    }();
    return file;
}

void walk_smf(benchmark::State& state) {
    const midibuild::bytes& events = smf_events();
    quirvel::init_vars();
    std::fill(std::begin(quirvel::chan_program), std::end(quirvel::chan_program), 0);
    for (auto _ : state) {
        quirvel::load_midi_patches(events.data(), events.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(walk_smf)->Unit(benchmark::kMillisecond);

void walk_xmidi(benchmark::State& state) {
    const midibuild::bytes& file = xmidi_file();
    quirvel::init_vars();
    FILE* quiet = std::fopen("/dev/null", "w");
    quirvel::msg_out = quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quirvel::log_midi_action(file.data(), file.size(), "bench"));
        benchmark::ClobberMemory();
    }
    quirvel::msg_out = nullptr;
    std::fclose(quiet);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(walk_xmidi)->Unit(benchmark::kMillisecond);

// The real songs, each loaded whole.
const std::vector<midibuild::bytes>& real_songs() {
    static const std::vector<midibuild::bytes> songs = [] {
        std::vector<midibuild::bytes> all;
        const char* list = std::getenv("QUIRVEL_BENCH_SONGS");
        std::ifstream names(list ? list : "");
        std::string name;
        while (std::getline(names, name)) {
            std::ifstream f(name, std::ios::binary);
            all.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        }
        return all;
    }();
    return songs;
}

void walk_real(benchmark::State& state) {
    const auto& songs = real_songs();
    if (songs.empty()) {
        state.SkipWithError("no songs listed in QUIRVEL_BENCH_SONGS");
        return;
    }
    quirvel::init_vars();
    FILE* quiet = std::fopen("/dev/null", "w");
    quirvel::msg_out = quiet;
    int64_t size = 0;
    for (auto _ : state) {
        for (const auto& song : songs)
            benchmark::DoNotOptimize(quirvel::log_midi_action(song.data(), song.size(), "bench"));
        benchmark::ClobberMemory();
    }
    for (const auto& song : songs) size += static_cast<int64_t>(song.size());
    quirvel::msg_out = nullptr;
    std::fclose(quiet);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}
BENCHMARK(walk_real)->Unit(benchmark::kMillisecond);

// 64 MiB items of one repeated event each.
midibuild::bytes repeated(const midibuild::bytes& event, size_t size) {
    midibuild::bytes body;
    body.reserve(size + event.size());
    while (body.size() < size) midibuild::append(body, event);
    return body;
}

const std::vector<midibuild::bytes>& hostile_items() {
    static const std::vector<midibuild::bytes> items = [] {
        const size_t size = 64u << 20;
        std::vector<midibuild::bytes> all;
        // Standard MIDI: meta events; notes each behind a meta event; a
        // system-exclusive event; a delta time that never ends.
        for (const midibuild::bytes& event :
             {midibuild::bytes{0x00, 0xFF, 0x01, 0x00},
              midibuild::bytes{0x00, 0x99, 0x24, 0x40, 0x00, 0xFF, 0x01, 0x00}, midibuild::bytes{0x80}}) {
            midibuild::bytes track = repeated(event, size);
            all.push_back(midibuild::smf({track}, 0, 96));
        }
        all.push_back(
            midibuild::smf({midibuild::cat({{0x00, 0xF0}, midibuild::vlq(size), midibuild::bytes(size, 0)})}, 0, 96));
        // XMIDI: meta events; notes each behind a meta event; system-exclusive data.
        all.push_back(midibuild::xmidi({repeated({0xFF, 0x01, 0x00}, size)}));
        all.push_back(midibuild::xmidi({repeated({0x99, 0x24, 0x40, 0x10, 0xFF, 0x01, 0x00}, size)}));
        all.push_back(midibuild::xmidi({midibuild::cat({{0xF0}, midibuild::bytes(size, 0x11)})}));
        return all;
    }();
    return items;
}

// Each hostile item on its own; the figure is the slowest.
void walk_hostile(benchmark::State& state) {
    const midibuild::bytes& item = hostile_items()[static_cast<size_t>(state.range(0))];
    quirvel::init_vars();
    std::fill(std::begin(quirvel::chan_program), std::end(quirvel::chan_program), 0);
    FILE* quiet = std::fopen("/dev/null", "w");
    quirvel::msg_out = quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quirvel::log_midi_action(item.data(), item.size(), "bench"));
        benchmark::ClobberMemory();
    }
    quirvel::msg_out = nullptr;
    std::fclose(quiet);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * item.size()));
}
BENCHMARK(walk_hostile)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
