// The walks against literal byte-by-byte models of both formats' rules, on
// generated songs, on mutated songs and on random bytes.
#include "fixture.h"

#include <array>

using namespace quirvel;

namespace {

struct model {
    std::array<uint64_t, 256> count{};
    std::array<uint32_t, 16> program;
    model() { program.fill(NO_PROGRAM); }

    void message(int c, int c1, int c2)
    {
        int channel = c & 0x0F;
        if ((c & 0xF0) == 0xC0)
            program[channel] = static_cast<uint32_t>(c1 & 0x7F);
        if ((c & 0xF0) == 0x90 && (c2 & 0x7F) != 0) {
            if (channel == 9)
                ++count[128 + (c1 & 0x7F)];
            else if (program[channel] != NO_PROGRAM)
                ++count[program[channel]];
        }
    }

    static int needed(int status)
    {
        static const int chantype[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
        return chantype[status >> 4];
    }

    void smf(const bytes& t)
    {
        size_t i = 0, n = t.size();
        int status = 0x90;
        auto vlq = [&](uint64_t& v) {
            v = 0;
            while (i < n) {
                uint8_t b = t[i++];
                v = std::min<uint64_t>(v << 7 | (b & 0x7F), uint64_t{1} << 40);
                if (!(b & 0x80))
                    return true;
            }
            return false;
        };
        while (i < n) {
            while (i < n && (t[i] & 0x80))
                ++i;
            if (i++ >= n || i >= n)
                return;
            if (t[i] & 0x80)
                status = t[i++];
            uint64_t len;
            if (needed(status) == 2) {
                if (n - i < 2)
                    return;
                message(status, t[i], t[i + 1]);
                i += 2;
            } else if (needed(status) == 1) {
                if (i >= n)
                    return;
                message(status, t[i++], 0);
            } else if (status == 0xF0 || status == 0xF7) {
                if (!vlq(len))
                    return;
                i = len < n - i ? i + len : n;
            } else if (status == 0xFF) {
                if (i++ >= n || !vlq(len))
                    return;
                i = len < n - i ? i + len : n;
            } else {
                return;
            }
        }
    }

    void xmidi(const bytes& e)
    {
        enum { NORMAL, INCHAN1, INCHAN2, INSYSEX, INSYS1, INSYS2, INTIME } mode = NORMAL;
        int status = 0x90, need = 0, c1 = 0;
        for (size_t i = 0; i < e.size();) {
            int b = e[i++];
            if (mode == INTIME) {
                if (b < 0x80)
                    continue;
                mode = NORMAL;
            }
            if (b >= 0xF8 && b <= 0xFE)
                continue;
            if (b == 0xFF) {
                if (e.size() - i < 2)
                    return;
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
                mode = need ? INCHAN1 : status == 0xF0 ? INSYSEX : status == 0xF1 || status == 0xF3 ? INSYS1
                                                                  : status == 0xF2               ? INSYS2
                                                                                                 : INTIME;
                break;
            case INCHAN1:
                c1 = b;
                if (need == 1)
                    message(status, b, 0);
                mode = need == 1 ? INTIME : INCHAN2;
                break;
            case INCHAN2:
                message(status, c1, b);
                mode = INTIME;
                break;
            case INSYS1:
                mode = INTIME;
                break;
            case INSYS2:
                mode = INSYS1;
                break;
            default:
                break;
            }
        }
    }
};

// The program's walk and the model from the same programs; true when both
// leave the same counts and programs.
template <typename Walk>
bool same(const bytes& events, const std::array<uint32_t, 16>& programs, Walk walk, bool xmidi)
{
    init_vars();
    std::fill(std::begin(chan_program), std::end(chan_program), NO_PROGRAM);
    std::copy(programs.begin(), programs.end(), chan_program);
    walk(events);
    model m;
    m.program = programs;
    if (xmidi)
        m.xmidi(events);
    else
        m.smf(events);
    return std::equal(m.count.begin(), m.count.end(), patch_count) &&
           std::equal(m.program.begin(), m.program.end(), chan_program);
}

// On a difference, reports the shortest prefix of the stream that shows it.
template <typename Walk>
void compare(const bytes& events, const std::array<uint32_t, 16>& programs, Walk walk, bool xmidi, int round)
{
    if (same(events, programs, walk, xmidi))
        return;
    size_t n = 1;
    while (n < events.size() && same(bytes(events.begin(), events.begin() + static_cast<long>(n)), programs, walk, xmidi))
        ++n;
    std::string tail;
    char hex[4];
    for (size_t i = n > 16 ? n - 16 : 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", events[i]);
        tail += hex;
    }
    ADD_FAILURE() << (xmidi ? "xmidi" : "smf") << " round " << round << ": differs from the rules after " << n
                  << " bytes, ending " << tail;
}

// Streams of several kinds: songs, songs with bytes changed, random bytes
// drawn mostly from data bytes and the statuses that matter.
bytes stream(midibuild::rng& r, int round, bool xmidi)
{
    bytes s = xmidi ? midibuild::xmidi_events(r, 200 + r.below(3000)) : midibuild::smf_track_events(r, round % 16, 200 + r.below(3000));
    if (round % 3 == 1)
        for (int k = 0, n = 1 + static_cast<int>(r.below(20)); k < n; ++k)
            s[r.below(static_cast<uint32_t>(s.size()))] = static_cast<uint8_t>(r.below(256));
    if (round % 3 == 2) {
        static const uint8_t statuses[] = {0x90, 0x99, 0x80, 0xB0, 0xC0, 0xC9, 0xD0, 0xE0, 0xF0, 0xF7, 0xFF, 0xF8, 0xF2, 0xF3, 0xF1};
        for (uint8_t& b : s) {
            uint32_t pick = r.below(10);
            b = pick < 7 ? static_cast<uint8_t>(r.below(128)) : pick < 9 ? statuses[r.below(std::size(statuses))] : static_cast<uint8_t>(r.below(256));
        }
    }
    return s;
}

// 600 streams of one format, each walked from random programs.
template <typename Walk>
void check_walk(uint64_t seed, bool xmidi, Walk walk)
{
    captured_output out;
    midibuild::rng r{seed};
    for (int round = 0; round < 600; ++round) {
        bytes events = stream(r, round, xmidi);
        std::array<uint32_t, 16> programs;
        for (uint32_t& p : programs)
            p = r.below(3) ? r.below(128) : NO_PROGRAM;
        compare(events, programs, walk, xmidi, round);
    }
}

}  // namespace

TEST(WalkModel, StandardMidiTrackWalkMatchesTheRules)
{
    check_walk(21, false, [](const bytes& e) {
        exact_bytes data(e);
        load_midi_patches(data.get(), data.size);
    });
}

TEST(WalkModel, XmidiEventWalkMatchesTheRules)
{
    // The walk reads the event list's length from the chunk in front.
    check_walk(22, true, [](const bytes& e) {
        exact_bytes data(midibuild::chunk("EVNT", e));
        load_xmidi_patches(data.get(), data.size);
    });
}
