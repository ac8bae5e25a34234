// Builds Standard MIDI and XMIDI data byte for byte: chunks, variable-length
// numbers, whole files, and generated music for samples and benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace midibuild {

using bytes = std::vector<uint8_t>;

bytes cat(std::initializer_list<bytes> parts);
void append(bytes& to, const bytes& from);
bytes str(std::string_view text);
bytes be16(uint16_t v);
bytes be32(uint32_t v);
bytes vlq(uint64_t v);

// id, 32-bit big-endian length, body.
bytes chunk(std::string_view id, const bytes& body);
// id, length, 4-byte type, body (an IFF "FORM" or "CAT ").
bytes form(std::string_view id, std::string_view type, const bytes& body);

// "MThd" (length 6: format, track count, division) and one "MTrk" per track.
bytes smf(const std::vector<bytes>& tracks, uint16_t format = 1, uint16_t division = 96);
// A directory form ("XDIR" with its "INFO" count) and a collection ("CAT "
// of type "XMID") holding one sequence ("FORM" of type "XMID") per event
// list, each sequence with a timbre chunk before its "EVNT".
bytes xmidi(const std::vector<bytes>& event_lists);

// A small deterministic generator (splitmix64).
struct rng {
    uint64_t state;
    uint64_t next();
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Track events of a Standard MIDI track on one channel: a program change
// (melodic channels), notes with running status, controllers, meta events;
// about target bytes, closed by an end-of-track event.
bytes smf_track_events(rng& r, int channel, size_t target);
// A format 1 file with a percussion track and some melodic tracks.
bytes song_smf(rng& r, size_t target);
// An XMIDI event list of about target bytes: intervals, note-ons with their
// durations, program changes, controllers.
bytes xmidi_events(rng& r, size_t target);
bytes song_xmidi(rng& r, size_t target, int sequences);

// Random bytes in which neither "MThd" nor "FORM" occurs.
void fill_noise(rng& r, uint8_t* data, size_t n);

}  // namespace midibuild
