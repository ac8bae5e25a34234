// The walks against literal byte-by-byte models of both formats' rules, on
// generated songs, on mutated songs and on random bytes.
#include "fixture.h"
#include "walk_fast.h"

#include <array>

using namespace quirvel;

namespace {

struct model {
    std::array<uint64_t, 256> count{};
    std::array<uint32_t, 16> program;
    model() { program.fill(NO_PROGRAM); }

    void message(int c, int c1, int c2) {
        int channel = c & 0x0F;
        if ((c & 0xF0) == 0xC0) program[channel] = static_cast<uint32_t>(c1 & 0x7F);
        if ((c & 0xF0) == 0x90 && (c2 & 0x7F) != 0) {
            if (channel == 9) ++count[128 + (c1 & 0x7F)];
            else if (program[channel] != NO_PROGRAM) ++count[program[channel]];
        }
    }

    static int needed(int status) {
        static const int chantype[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
        return chantype[status >> 4];
    }

    void smf(const bytes& t) {
        size_t i = 0, n = t.size();
        int status = 0x90;
        auto vlq = [&](uint64_t& v) {
            v = 0;
            while (i < n) {
                uint8_t b = t[i++];
                v = std::min<uint64_t>(v << 7 | (b & 0x7F), uint64_t{1} << 40);
                if (!(b & 0x80)) return true;
            }
            return false;
        };
        while (i < n) {
            while (i < n && (t[i] & 0x80)) ++i;
            if (i++ >= n || i >= n) return;
            if (t[i] & 0x80) status = t[i++];
            uint64_t len;
            if (needed(status) == 2) {
                if (n - i < 2) return;
                message(status, t[i], t[i + 1]);
                i += 2;
            } else if (needed(status) == 1) {
                if (i >= n) return;
                message(status, t[i++], 0);
            } else if (status == 0xF0 || status == 0xF7) {
                if (!vlq(len)) return;
                i = len < n - i ? i + len : n;
            } else if (status == 0xFF) {
                if (i++ >= n || !vlq(len)) return;
                i = len < n - i ? i + len : n;
            } else {
                return;
            }
        }
    }

    void xmidi(const bytes& e) {
        enum { NORMAL, INCHAN1, INCHAN2, INSYSEX, INSYS1, INSYS2, INTIME } mode = NORMAL;
        int status = 0x90, need = 0, c1 = 0;
        for (size_t i = 0; i < e.size();) {
            int b = e[i++];
            if (mode == INTIME) {
                if (b < 0x80) continue;
                mode = NORMAL;
            }
            if (b >= 0xF8 && b <= 0xFE) continue;
            if (b == 0xFF) {
                if (e.size() - i < 2) return;
                i = std::min(e.size(), i + 2 + e[i + 1]);
                mode = INTIME;
                continue;
            }
            if (b >= 0x80) {
                status = b;
                mode = NORMAL;
            }
            switch (mode) {
            case NORMAL:
                need = needed(status);
                mode = need                               ? INCHAN1
                       : status == 0xF0                   ? INSYSEX
                       : status == 0xF1 || status == 0xF3 ? INSYS1
                       : status == 0xF2                   ? INSYS2
                                                          : INTIME;
                break;
            case INCHAN1:
                c1 = b;
                if (need == 1) message(status, b, 0);
                mode = need == 1 ? INTIME : INCHAN2;
                break;
            case INCHAN2:
                message(status, c1, b);
                mode = INTIME;
                break;
            case INSYS1: mode = INTIME; break;
            case INSYS2: mode = INSYS1; break;
            default: break;
            }
        }
    }
};

// The program's walk and the model from the same programs; true when both
// leave the same counts and programs.
template <typename Walk>
bool same(const bytes& events, const std::array<uint32_t, 16>& programs, Walk walk, bool xmidi) {
    init_vars();
    std::fill(std::begin(chan_program), std::end(chan_program), NO_PROGRAM);
    std::copy(programs.begin(), programs.end(), chan_program);
    walk(events);
    model m;
    m.program = programs;
    if (xmidi) m.xmidi(events);
    else m.smf(events);
    // Element by element: the sanitizer of this compiler takes the address
    // of a thread's table, passed on to memcmp, for a null pointer.
    bool equal = true;
    for (size_t i = 0; i < m.count.size(); ++i) equal = equal && m.count[i] == patch_count[i];
    for (size_t i = 0; i < m.program.size(); ++i) equal = equal && m.program[i] == chan_program[i];
    return equal;
}

// On a difference, reports the shortest prefix of the stream that shows it.
template <typename Walk>
void compare(const bytes& events, const std::array<uint32_t, 16>& programs, Walk walk, bool xmidi, int which) {
    if (same(events, programs, walk, xmidi)) return;
    size_t n = 1;
    while (n < events.size() &&
           same(bytes(events.begin(), events.begin() + static_cast<long>(n)), programs, walk, xmidi))
        ++n;
    std::string tail;
    char hex[4];
    for (size_t i = n > 16 ? n - 16 : 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", events[i]);
        tail += hex;
    }
    ADD_FAILURE() << (xmidi ? "xmidi" : "smf") << " case " << which << ": differs from the rules after " << n
                  << " bytes, ending " << tail;
}

// Events of a track that holds several channels, as one of format 0 does:
// channels and kinds change from event to event, the running status is used
// whenever the status repeats, and delta times take one to three bytes.
bytes mixed_track(midibuild::rng& r, size_t target) {
    static const int channels[] = {0, 1, 2, 9};
    static const int kinds[] = {0x90, 0x90, 0x90, 0x80, 0xB0, 0xE0, 0xC0, 0xD0, 0xA0};
    bytes out;
    int running = -1;
    while (out.size() < target) {
        midibuild::append(out, midibuild::vlq(r.below(3) ? r.below(128) : r.below(1 << 21)));
        if (r.below(40) == 0) {
            out.insert(out.end(), {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // a meta event
            running = 0xFF;
            continue;
        }
        const int status = kinds[r.below(std::size(kinds))] | channels[r.below(std::size(channels))];
        if (status != running || r.below(8) == 0) out.push_back(static_cast<uint8_t>(status));
        running = status;
        out.push_back(static_cast<uint8_t>(r.below(128)));
        if ((status & 0xE0) != 0xC0) out.push_back(static_cast<uint8_t>(r.below(4) ? r.below(128) : 0));
    }
    return out;
}

// Streams of several kinds: songs, songs with bytes changed, random bytes
// drawn mostly from data bytes and the statuses that matter, and (Standard
// MIDI) tracks of several channels.
bytes stream(midibuild::rng& r, int round, bool xmidi) {
    const size_t size = 200 + r.below(3000);
    if (!xmidi && round % 4 == 3) return mixed_track(r, size);
    bytes s = xmidi ? midibuild::xmidi_events(r, size) : midibuild::smf_track_events(r, round % 16, size);
    if (round % 4 == 1)
        for (int k = 0, n = 1 + static_cast<int>(r.below(20)); k < n; ++k)
            s[r.below(static_cast<uint32_t>(s.size()))] = static_cast<uint8_t>(r.below(256));
    if (round % 4 == 2) {
        static const uint8_t statuses[] = {0x90, 0x99, 0x80, 0xB0, 0xC0, 0xC9, 0xD0, 0xE0,
                                           0xF0, 0xF7, 0xFF, 0xF8, 0xF2, 0xF3, 0xF1};
        for (uint8_t& b : s) {
            uint32_t pick = r.below(10);
            b = pick < 7   ? static_cast<uint8_t>(r.below(128))
                : pick < 9 ? statuses[r.below(std::size(statuses))]
                           : static_cast<uint8_t>(r.below(256));
        }
    }
    return s;
}

// 600 streams of one format, each walked from random programs.
template <typename Walk>
void check_walk(uint64_t seed, bool xmidi, Walk walk) {
    captured_output out;
    midibuild::rng r{seed};
    for (int round = 0; round < 600; ++round) {
        bytes events = stream(r, round, xmidi);
        std::array<uint32_t, 16> programs;
        for (uint32_t& p : programs) p = r.below(3) ? r.below(128) : NO_PROGRAM;
        compare(events, programs, walk, xmidi, round);
    }
}

void walk_track(const bytes& e) {
    exact_bytes data(e);
    load_midi_patches(data.get(), data.size);
}

// The walk reads the event list's length from the chunk in front.
void walk_event_list(const bytes& e) {
    exact_bytes data(midibuild::chunk("EVNT", e));
    load_xmidi_patches(data.get(), data.size);
}

// Runs f with each form of the Standard MIDI fast path this processor can
// run, then puts back the one chosen at start-up.
template <typename F>
void with_each_pairs_path(F f) {
    const pairs_path chosen = run_of_pairs_path;
    const std::vector<pairs_path> paths = pairs_paths();
    ASSERT_FALSE(paths.empty());
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE("fast path " + std::to_string(k));
        run_of_pairs_path = paths[k];
        f();
    }
    run_of_pairs_path = chosen;
}

}  // namespace

TEST(WalkModel, StandardMidiTrackWalkMatchesTheRules) {
    with_each_pairs_path([] { check_walk(21, false, walk_track); });
}

// The form chosen at start-up is one of those the tests compare.
TEST(WalkModel, ChosenPairsPathIsTested) {
    const std::vector<pairs_path> paths = pairs_paths();
    EXPECT_NE(std::find(paths.begin(), paths.end(), run_of_pairs_path), paths.end());
}

TEST(WalkModel, XmidiEventWalkMatchesTheRules) { check_walk(22, true, walk_event_list); }

// The walks read 64 bytes at a time. Each of these pieces, which end or
// interrupt a run of ordinary notes, is put at every place relative to
// those blocks: behind notes of which one is made longer a byte at a time,
// and followed by more notes.
TEST(WalkModel, EventsAtEveryPlaceInABlock) {
    captured_output out;
    std::array<uint32_t, 16> programs;
    programs.fill(NO_PROGRAM);
    programs[0] = 5;
    programs[3] = 7;
    const bytes smf_pieces[] = {
        {0x00, 0x90, 0x85, 0x40},                    // first data byte from 0x80 up
        {0x00, 0x99, 0x85, 0x40},                    // ... as a percussion key
        {0x00, 0x90, 0x3C, 0xC0},                    // second data byte from 0x80 up
        {0x00, 0xC3, 0x10, 0x00, 0x93, 0x3C, 0x40},  // a program change, then a note on its channel
        {0x00, 0x83, 0x3C, 0x40, 0x00, 0x93, 0x3C, 0x40, 0x00, 0x3E, 0x40},  // another channel
        {0x00, 0xD0, 0x10, 0x00, 0x90, 0x3C, 0x40},                          // channel pressure
        {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},                          // a meta event
        {0x00, 0xF0, 0x02, 0x90, 0x40, 0x00, 0x99, 0x24, 0x40},              // system exclusive, percussion
        {0x81, 0x80, 0x00, 0xB0, 0x07, 0x64, 0x00, 0x3C, 0x40},              // a long delta, a controller's status runs
    };
    const bytes xmidi_pieces[] = {
        {0x90, 0x3C, 0xF8, 0x40, 0x10},                          // a real-time byte inside a note
        {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},                    // a meta event
        {0x90, 0x3C, 0x93, 0x3E, 0x40, 0x10},                    // a note cut short by the next one
        {0xC3, 0x93, 0x3C, 0x40, 0xC3, 0x10, 0x93, 0x3C, 0x40},  // a program change cut short, then one
        {0xF0, 0x7E, 0x7F, 0xF7, 0x90, 0x3C, 0x40},              // system exclusive
        {0xF2, 0x01, 0x02, 0xF1, 0x05, 0x99, 0x24, 0x40},        // system messages, percussion
        {0x90, 0x3C, 0x40, 0x81, 0x48, 0x20, 0x30},              // a duration of two bytes
    };
    const bytes smf_notes = {0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x60, 0x3C, 0x00, 0x00, 0x3E, 0x00};
    const bytes xmidi_notes = {0x90, 0x3C, 0x40, 0x20, 0x10, 0x99, 0x26, 0x40, 0x08};
    // The start, ordinary notes, the piece, more notes.
    auto around = [](const bytes& first, const bytes& notes, const bytes& piece) {
        bytes out = first;
        for (int n = 0; n < 12; ++n) midibuild::append(out, notes);
        midibuild::append(out, piece);
        for (int n = 0; n < 12; ++n) midibuild::append(out, notes);
        return out;
    };
    for (int shift = 0; shift < 130; ++shift) {
        // Continuation bytes of a delta time, or intervals, in the run.
        const bytes continued(static_cast<size_t>(shift), 0x81);
        const bytes intervals(static_cast<size_t>(shift), 0x10);
        for (size_t k = 0; k < std::size(smf_pieces); ++k) {
            const bytes track = around(cat({{0x00, 0xC0, 0x05, 0x00, 0x90, 0x3C, 0x40}, continued, {0x00, 0x3E, 0x40}}),
                                       smf_notes, smf_pieces[k]);
            with_each_pairs_path(
                [&] { compare(track, programs, walk_track, false, shift * 100 + static_cast<int>(k)); });
        }
        for (size_t k = 0; k < std::size(xmidi_pieces); ++k) {
            const bytes list = around(cat({{0xC0, 0x05}, intervals}), xmidi_notes, xmidi_pieces[k]);
            compare(list, programs, walk_event_list, true, shift * 100 + static_cast<int>(k));
        }
    }
}
