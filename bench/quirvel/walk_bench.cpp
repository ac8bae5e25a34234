// Throughput of the event walks over generated track data.
#include "midibuild.h"
#include "quirvel.h"

#include <benchmark/benchmark.h>

namespace {

// About 16 MB of Standard MIDI track events on all channels.
const midibuild::bytes& smf_events()
{
    static const midibuild::bytes events = [] {
        midibuild::rng r{42};
        midibuild::bytes all;
        for (int ch = 0; all.size() < (16u << 20); ch = (ch + 1) % 16)
            midibuild::append(all, midibuild::smf_track_events(r, ch, 64 * 1024));
        return all;
    }();
    return events;
}

const midibuild::bytes& xmidi_file()
{
    static const midibuild::bytes file = [] {
        midibuild::rng r{43};
        return midibuild::song_xmidi(r, 16u << 20, 8);
    }();
    return file;
}

void walk_smf(benchmark::State& state)
{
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

void walk_xmidi(benchmark::State& state)
{
    const midibuild::bytes& file = xmidi_file();
    quirvel::init_vars();
    FILE* quiet = std::fopen("/dev/null", "w");
    quirvel::msg_out = quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(quirvel::log_midi_action(file.data(), file.size(), "bench"));
        benchmark::ClobberMemory();
    }
    quirvel::msg_out = stdout;
    std::fclose(quiet);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(walk_xmidi)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
