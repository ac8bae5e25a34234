// The event walks of both formats and the run-wide patch counters.
//
// A patch index names what is counted: 0-127 the melodic program of a
// channel, 128 + key for a note on the percussion channel (index 9).
// Only sounding note-ons count. Every walk stops at the end of its chunk or
// of the loaded bytes, whichever comes first; an event cut off there is not
// acted on. Runs of the commonest events go through the block fast paths
// of walk_fast.cpp; a fast path that made little headway is not tried again
// for a few events, so that content it cannot take costs it nothing.
#include "walk_fast.h"

#include <algorithm>
#include <cstring>

namespace quirvel {

constinit thread_local uint64_t patch_count[NUM_PATCHES];
uint32_t patch_order[NUM_PATCHES];
constinit thread_local uint32_t chan_program[NUM_PATCHES];

namespace {

// Events the general walk takes alone after a fast path made no headway;
// doubled for each further try in vain, up to the most.
constexpr int FAST_PATH_REST = 16;
constexpr int FAST_PATH_REST_MOST = 1024;

// Whether to try the fast path now, and how long to wait after a vain try.
struct fast_path_gate {
    int rest = 0;
    int backoff = FAST_PATH_REST;
    bool try_now() {
        if (rest == 0) return true;
        --rest;
        return false;
    }
    void tried(bool headway) {
        if (headway) {
            backoff = FAST_PATH_REST;
        } else {
            rest = backoff;
            backoff = backoff < FAST_PATH_REST_MOST ? 2 * backoff : backoff;
        }
    }
};

enum midi_mode_t : uint8_t { NORMAL, INCHAN1, INCHAN2, INSYSEX, INSYS1, INSYS2, INTIME };

// A variable-length number (7 bits a byte, bit 7 set on all but the last);
// false when it runs past end. Saturates far beyond any length that fits.
inline bool read_vlq(const uint8_t*& p, const uint8_t* end, uint64_t& value) {
    value = 0;
    while (p < end) {
        uint8_t b = *p++;
        if (value < (uint64_t{1} << 56)) value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) return true;
    }
    return false;
}

// A little-endian word as this processor holds it.
inline uint32_t le32(uint32_t w) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return __builtin_bswap32(w);
#else
    return w;
#endif
}

inline void skip(const uint8_t*& p, const uint8_t* end, uint64_t n) {
    p = n < static_cast<uint64_t>(end - p) ? p + n : end;
}

inline void count_note(int c, int c1, int c2) {
    if ((c2 & 0x7F) == 0) return;  // a note-off written as a note-on
    int channel = c & 0x0F;
    if (channel == PERCUSSION_CHANNEL) ++patch_count[128 + (c1 & 0x7F)];
    else if (chan_program[channel] != NO_PROGRAM) ++patch_count[chan_program[channel]];
}

}  // namespace

void chanmessage(int c, int c1, int c2) {
    switch (c & 0xF0) {
    case 0x90: count_note(c, c1, c2); break;
    case 0xC0: chan_program[c & 0x0F] = static_cast<uint32_t>(c1 & 0x7F); break;
    default: break;
    }
}

void load_midi_patches(const uint8_t* mstream, uint64_t mlength) {
    const uint8_t* p = mstream;
    const uint8_t* const end = mstream + mlength;
    int status = 0x90;
    fast_path_gate gate;
    while (p < end) {
        if (end - p >= BLOCK && gate.try_now()) {
            const uint8_t* q = run_of_pairs(p, end, status);
            gate.tried(q - p >= BLOCK);
            p = q;
            if (p == end) return;
        }
        if (end - p >= 4) {
            // The commonest events that the fast path leaves, read at once:
            // a delta time of one byte, then a meta event with a length of
            // one byte, or the status byte of a message with two data bytes
            // and those. One load and no wait for the bytes one by one.
            uint32_t w;
            std::memcpy(&w, p, 4);
            w = le32(w);
            const int s = static_cast<int>(w >> 8 & 0xFF);
            if ((w & 0x80008080) == 0x00008000) {
                if (s == 0xFF) {
                    status = 0xFF;
                    p += 4;
                    skip(p, end, w >> 24);
                    continue;
                }
                if (chantype[s >> 4] == 2) {
                    status = s;
                    chanmessage(s, static_cast<int>(w >> 16 & 0xFF), static_cast<int>(w >> 24));
                    p += 4;
                    continue;
                }
            }
        }
        // Delta time: its value is not needed.
        while (*p++ & 0x80)
            if (p == end) return;
        if (p == end) return;
        if (*p & 0x80) status = *p++;  // every byte from 0x80 up becomes the running status
        int needed = chantype[status >> 4];
        if (needed == 2) {
            if (end - p < 2) return;
            chanmessage(status, p[0], p[1]);
            p += 2;
        } else if (needed == 1) {
            if (p == end) return;
            chanmessage(status, *p++, 0);
        } else if (status == 0xF0 || status == 0xF7) {
            uint64_t n;
            if (!read_vlq(p, end, n)) return;
            skip(p, end, n);
        } else if (status == 0xFF) {
            uint64_t n;
            if (end - p >= 2 && p[1] < 0x80) {
                p += 2;  // the type and a length of one byte, the commonest
                skip(p, end, p[-1]);
                continue;
            }
            if (p == end) return;
            ++p;  // the meta event's type
            if (!read_vlq(p, end, n)) return;
            skip(p, end, n);
        } else {
            return;  // other system status: the track ends here
        }
    }
}

void load_xmidi_patches(const uint8_t* mevents, uint64_t avail) {
    if (avail < 8) return;
    uint64_t event_size = smallest_of(get_ulong(mevents + 4), avail - 8);
    const uint8_t* p = mevents + 8;
    const uint8_t* const end = p + event_size;
    int status = 0x90;
    int needed = 0;
    int c1 = 0;
    midi_mode_t midi_mode = NORMAL;
    fast_path_gate gate;
    while (p < end) {
        if (midi_mode == INTIME) {
            if (end - p >= BLOCK && gate.try_now()) {
                const uint8_t* q = run_of_messages(p, end, status);
                gate.tried(q - p >= BLOCK);
                p = q;
            }
            // The commonest events, each taken whole while bytes for it
            // are left: intervals, meta events, channel messages whose data
            // bytes are all there, while the fast path rests. Anything else
            // goes by the state machine.
            for (;;) {
                while (p < end && *p < 0x80) ++p;  // interval bytes
                if (end - p < 3) break;
                const int s = p[0];
                if (s == 0xFF) {
                    p += 3;
                    skip(p, end, p[-1]);
                } else {
                    const int n = chantype[s >> 4];
                    if (n == 2 && p[1] < 0x80 && p[2] < 0x80) {
                        status = s;
                        chanmessage(s, p[1], p[2]);
                        p += 3;
                    } else if (n == 1 && p[1] < 0x80) {
                        status = s;
                        chanmessage(s, p[1], 0);
                        p += 2;
                    } else {
                        break;
                    }
                }
                // Each event counts towards the fast path's rest; when that
                // is over, the fast path tries the events that follow.
                if (end - p >= BLOCK && gate.try_now()) break;
            }
            if (p == end) return;
        }
        int b = *p++;
        if (midi_mode == INTIME) {
            if (b < 0x80) continue;  // an interval byte
            midi_mode = NORMAL;
        }
        if (b >= 0xF8 && b <= 0xFE) continue;  // real-time bytes are ignored
        if (b == 0xFF) {
            // Meta event: type, a one-byte length, then the data; and so on
            // while one follows at once.
            for (;;) {
                if (end - p < 2) return;
                skip(p, end, uint64_t{2} + p[1]);
                if (end - p < 3 || *p != 0xFF) break;
                ++p;
            }
            midi_mode = INTIME;
            continue;
        }
        if (b >= 0x80) {
            status = b;
            midi_mode = NORMAL;
        }
        switch (midi_mode) {
        case NORMAL:
            needed = chantype[status >> 4];
            if (needed && end - p >= needed && p[0] < 0x80 && (needed == 1 || p[1] < 0x80)) {
                // The data bytes at once: INCHAN1 (and INCHAN2) would take them so.
                chanmessage(status, p[0], needed == 2 ? p[1] : 0);
                p += needed;
                midi_mode = INTIME;
            } else if (needed) midi_mode = INCHAN1;
            else if (status == 0xF0) midi_mode = INSYSEX;
            else if (status == 0xF1 || status == 0xF3) midi_mode = INSYS1;
            else if (status == 0xF2) midi_mode = INSYS2;
            else midi_mode = INTIME;
            break;
        case INCHAN1:
            c1 = b;
            if (needed == 1) {
                chanmessage(status, b, 0);
                midi_mode = INTIME;
            } else {
                midi_mode = INCHAN2;
            }
            break;
        case INCHAN2:
            chanmessage(status, c1, b);
            midi_mode = INTIME;
            break;
        case INSYSEX:
            while (p < end && *p < 0x80) ++p;  // the data, up to the next status byte
            break;
        case INSYS1: midi_mode = INTIME; break;
        case INSYS2: midi_mode = INSYS1; break;
        case INTIME: break;
        }
    }
}

// An item may be walked where its container is mapped, under the shrink
// guard of scan.cpp (read_mapped): should the file shrink, the read that
// faults leaves this walk by siglongjmp. So the walk allocates nothing and
// holds nothing that would need undoing, and every message is printed after
// its last read of the item; the counts it added are taken back there.
uint32_t log_midi_action(const uint8_t* mfile, uint64_t mlength, const std::string& file_name) {
    uint32_t midi_file_found = 0;
    std::fill(std::begin(chan_program), std::end(chan_program), NO_PROGRAM);
    int kind = check_midi_header(mfile, mlength);
    if (kind == 1) {
        midi_file_found = 1;
        if (mlength < 12) {
            // The header chunk itself is cut off: no track can be found.
            print_msg("WARNING: Problem processing %s. Skipping rest of file\n", file_name.c_str());
            return midi_file_found;
        }
        unsigned tracks = get_ulong(mfile + 8) & 0xFFFF;
        uint64_t curr_midi_pointer = uint64_t{get_ulong(mfile + 4)} + 8;
        for (unsigned t = 0; t < tracks; ++t) {
            if (curr_midi_pointer > mlength || mlength - curr_midi_pointer < 8) {
                print_msg("WARNING: Problem processing %s. Skipping rest of file\n", file_name.c_str());
                return midi_file_found;
            }
            const uint8_t* chunk = mfile + curr_midi_pointer;
            if (chunk[0] != 'M' || chunk[1] != 'T' || chunk[2] != 'r' || chunk[3] != 'k') {
                print_msg("WARNING: Unexpected chunk in %s\n", file_name.c_str());
                return midi_file_found;
            }
            uint64_t length = get_ulong(chunk + 4);
            load_midi_patches(chunk + 8, smallest_of(length, mlength - curr_midi_pointer - 8));
            curr_midi_pointer += length + 8;
        }
    } else if (kind == 2) {
        midi_file_found = 1;
        int sequences_found = 0;
        for (int NUM = 0; NUM < 8; ++NUM) {
            const uint8_t* events = find_event_list(mfile, mlength, NUM);
            if (events) {
                ++sequences_found;
                load_xmidi_patches(events, mlength - static_cast<uint64_t>(events - mfile));
            }
        }
        if (sequences_found == 0) print_msg("WARNING: No sequences found in %s\n", file_name.c_str());
    }
    return midi_file_found;
}

}  // namespace quirvel
