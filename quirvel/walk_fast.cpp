// The fast paths of the event walks: runs of the commonest events, read 64
// bytes at a time from bit masks of the bytes (bit j of a mask describes
// byte j of the block), so that finding the next event does not wait for the
// load of the byte before it, and counting takes few branches.
//
// What they must agree with: load_midi_patches and load_xmidi_patches in
// walk.cpp, byte for byte. Each fast path acts exactly as the general walk
// would on the bytes it takes (the same counts, the same program changes, the
// same running status where it stops) and leaves the rest to it: it stops in
// front of anything it does not model, and never reads past the end given.
//
// What proves it: tests/quirvel/test_walk_model.cpp runs both walks against
// literal byte-by-byte models of the rules on generated, mutated and random
// bytes, and puts each kind of event at every place of a block
// (EventsAtEveryPlaceInABlock); test_walk.cpp holds the rules' own cases;
// the fuzz target compares walks in a mapping with walks of a copy, and the
// real-data tests compare the counts with an independent reader's. The
// vector code and its plain C++ form (QUIRVEL_SCALAR) both run these tests,
// and the model tests run every form of the Standard MIDI path that the
// processor can run (pairs_paths), not only the one chosen.
#include "walk_fast.h"

#include <array>

#if defined(__x86_64__) && !defined(QUIRVEL_SCALAR)
#include <cpuid.h>
#include <immintrin.h>
#endif

#if defined(__SSE2__) && !defined(QUIRVEL_SCALAR)
#include <emmintrin.h>
#endif

// Where the processor has them, the fast paths run in a second build that
// may use the instructions of x86-64-v3 (AVX2, BMI, POPCNT), chosen once at
// start-up; otherwise in the baseline one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(QUIRVEL_SCALAR) && \
    !defined(__SANITIZE_ADDRESS__)
#define FAST_PATH_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define FAST_PATH_CLONES
#endif

namespace quirvel {

namespace {

inline unsigned lowest(uint64_t m) { return static_cast<unsigned>(__builtin_ctzll(m)); }
inline unsigned highest(uint64_t m) { return 63 - static_cast<unsigned>(__builtin_clzll(m)); }
// The bits below the lowest set bit of m; all bits when m is 0.
inline uint64_t below_lowest(uint64_t m) { return (m & (0 - m)) - 1; }

// The number of set bits, without the library call that the builtin makes
// where the processor's instruction is not assumed.
inline unsigned bit_count(uint64_t m) {
    m -= (m >> 1) & 0x5555555555555555;
    m = (m & 0x3333333333333333) + ((m >> 2) & 0x3333333333333333);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<unsigned>((m * 0x0101010101010101) >> 56);
}

struct block_masks {
    uint64_t high;        // 0x80 and up
    uint64_t system;      // 0xF0 and up
    uint64_t not_pair;    // 0xC0 to 0xDF and 0xF0 up: statuses of one data byte or none
    uint64_t note_on;     // 0x90 to 0x9F
    uint64_t program;     // 0xC0 to 0xCF
    uint64_t zero;        // 0x00
    uint64_t on_channel;  // low four bits equal to the channel asked for
};

// Inlined so that each path computes only the masks it uses.
#if defined(__SSE2__) && !defined(QUIRVEL_SCALAR)
__attribute__((always_inline)) inline block_masks masks_of(const uint8_t* p, unsigned channel = 0) {
    block_masks m{};
    const __m128i nibble = _mm_set1_epi8(static_cast<char>(0xF0));
    for (int k = 0; k < BLOCK; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
        const __m128i high_nibble = _mm_and_si128(v, nibble);
        auto bits = [&](__m128i t) { return uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(t))} << k; };
        const uint64_t high = bits(v);
        // As signed bytes, 0xF0 and up are -16 to -1.
        const uint64_t system = bits(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17))) & high;
        const __m128i top3 = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xE0)));
        m.high |= high;
        m.system |= system;
        m.not_pair |= bits(_mm_cmpeq_epi8(top3, _mm_set1_epi8(static_cast<char>(0xC0)))) | system;
        m.note_on |= bits(_mm_cmpeq_epi8(high_nibble, _mm_set1_epi8(static_cast<char>(0x90))));
        m.program |= bits(_mm_cmpeq_epi8(high_nibble, _mm_set1_epi8(static_cast<char>(0xC0))));
        m.zero |= bits(_mm_cmpeq_epi8(v, _mm_setzero_si128()));
        m.on_channel |= bits(_mm_cmpeq_epi8(_mm_andnot_si128(nibble, v), _mm_set1_epi8(static_cast<char>(channel))));
    }
    return m;
}
#else
__attribute__((always_inline)) inline block_masks masks_of(const uint8_t* p, unsigned channel = 0) {
    block_masks m{};
    for (int j = 0; j < BLOCK; ++j) {
        const uint8_t b = p[j];
        const uint64_t bit = uint64_t{1} << j;
        m.high |= b >= 0x80 ? bit : 0;
        m.system |= b >= 0xF0 ? bit : 0;
        m.not_pair |= (b & 0xE0) == 0xC0 || b >= 0xF0 ? bit : 0;
        m.note_on |= (b & 0xF0) == 0x90 ? bit : 0;
        m.program |= (b & 0xF0) == 0xC0 ? bit : 0;
        m.zero |= b == 0 ? bit : 0;
        m.on_channel |= (b & 0x0F) == channel ? bit : 0;
    }
    return m;
}
#endif

// ---------------------------------------------------- Standard MIDI tracks

// Most events of a track are a delta time, maybe the status byte of a
// message with two data bytes, and two data bytes below 0x80. Bit 7 of
// their bytes alone tells where each event ends, read by an automaton that
// takes eight bytes a step. It takes any two bytes behind a delta time or a
// status byte as the data bytes; those from 0x80 up are found afterwards.
enum pair_state : uint8_t { DELTA, AFTER_DELTA, AFTER_STATUS, AFTER_C1 };

constexpr pair_state pair_transition(unsigned state, bool high) {
    switch (state) {
    case DELTA: return high ? DELTA : AFTER_DELTA;
    case AFTER_DELTA: return high ? AFTER_STATUS : AFTER_C1;
    case AFTER_STATUS: return AFTER_C1;
    default: return DELTA;
    }
}

// Per eight bits 7 of bytes and state: the ends of the events (their second
// data bytes) in the low byte, the status bytes in the high byte.
constexpr std::array<uint16_t, 256 * 4> make_pair_steps() {
    std::array<uint16_t, 256 * 4> steps{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned from = 0; from < 4; ++from) {
            unsigned events = 0, statuses = 0;
            for (unsigned j = 0, state = from; j < 8; ++j) {
                const bool high = bits >> j & 1;
                if (state == AFTER_C1) events |= 1u << j;
                if (state == AFTER_DELTA && high) statuses |= 1u << j;
                state = pair_transition(state, high);
            }
            steps[bits * 4 + from] = static_cast<uint16_t>(events | statuses << 8);
        }
    return steps;
}
constexpr std::array<uint16_t, 256 * 4> pair_steps = make_pair_steps();

// The state after eight bytes, for all four states at once in two bits
// each, so that the chain from one step to the next is a shift, not a load.
constexpr std::array<uint8_t, 256> make_pair_next() {
    std::array<uint8_t, 256> next{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned from = 0; from < 4; ++from) {
            unsigned state = from;
            for (unsigned j = 0; j < 8; ++j) state = pair_transition(state, bits >> j & 1);
            next[bits] = static_cast<uint8_t>(next[bits] | state << (2 * from));
        }
    return next;
}
constexpr std::array<uint8_t, 256> pair_next = make_pair_next();

// One step of the automaton: the eight bytes k of the block, from and to
// the state at shift, its place in pair_next (twice the state).
inline uint16_t pair_step(uint64_t high, int k, unsigned& shift) {
    const unsigned bits = static_cast<unsigned>(high >> (8 * k)) & 0xFF;
    const uint16_t step = pair_steps[bits * 4 + shift / 2];
    shift = (pair_next[bits] >> shift & 3) * 2;
    return step;
}

// The automaton over a block whose bits 7 are high.
#if defined(__SSE2__) && !defined(QUIRVEL_SCALAR)
inline void read_pairs(uint64_t high, unsigned& shift, uint64_t& events, uint64_t& statuses) {
    // The steps' words are gathered in one register and split at the end.
    __m128i steps = _mm_setzero_si128();
    steps = _mm_insert_epi16(steps, pair_step(high, 0, shift), 0);
    steps = _mm_insert_epi16(steps, pair_step(high, 1, shift), 1);
    steps = _mm_insert_epi16(steps, pair_step(high, 2, shift), 2);
    steps = _mm_insert_epi16(steps, pair_step(high, 3, shift), 3);
    steps = _mm_insert_epi16(steps, pair_step(high, 4, shift), 4);
    steps = _mm_insert_epi16(steps, pair_step(high, 5, shift), 5);
    steps = _mm_insert_epi16(steps, pair_step(high, 6, shift), 6);
    steps = _mm_insert_epi16(steps, pair_step(high, 7, shift), 7);
    const __m128i low_bytes = _mm_set1_epi16(0x00FF);
    events = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(_mm_and_si128(steps, low_bytes), steps)));
    statuses = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(_mm_srli_epi16(steps, 8), steps)));
}
#else
inline void read_pairs(uint64_t high, unsigned& shift, uint64_t& events, uint64_t& statuses) {
    events = statuses = 0;
    for (int k = 0; k < 8; ++k) {
        const uint16_t step = pair_step(high, k, shift);
        events |= (uint64_t{step} & 0xFF) << (8 * k);
        statuses |= (uint64_t{step} >> 8) << (8 * k);
    }
}
#endif

// Counts the events at the bits of run (their second data bytes) that run
// under one status: a note-on counts under its channel's program or, on the
// percussion channel, under each note's key.
inline void count_notes(unsigned status, uint64_t run, const uint8_t* b) {
    if ((status & 0xF0) != 0x90 || !run) return;
    const unsigned channel = status & 0x0F;
    if (channel == PERCUSSION_CHANNEL) {
        for (; run; run &= run - 1) ++patch_count[128 + b[static_cast<int>(lowest(run)) - 1]];
    } else if (chan_program[channel] != NO_PROGRAM) {
        patch_count[chan_program[channel]] += bit_count(run);
    }
}

// Counts the events of a block (the bits of their second data bytes) under
// the status bytes at statuses, carried being the running status in force
// at the block's start.
__attribute__((always_inline)) inline void count_block(const uint8_t* b, int carried, uint64_t events,
                                                       uint64_t statuses, const block_masks& m) {
    // Between two status bytes all events run under the same status; an
    // event whose second data byte is 0 counts nothing.
    const uint64_t counted = events & ~m.zero;
    const unsigned channel = static_cast<unsigned>(carried) & 0x0F;
    if (!(statuses & ~m.on_channel)) {
        // All on one channel: the events counted are those from each
        // note-on status byte up to the next status byte, and those in
        // front of the first when the carried status is a note-on. The
        // addition carries each note-on's bit on to the next status byte.
        const uint64_t note_ons = statuses & m.note_on;
        const uint64_t ends = (~statuses + (note_ons << 1)) & statuses;
        const uint64_t carried_note_on = 0 - uint64_t{(carried & 0xF0) == 0x90};
        const uint64_t under = (ends - note_ons) + (below_lowest(statuses) & carried_note_on);
        count_notes(0x90 | channel, counted & under, b);
    } else {
        unsigned current = static_cast<unsigned>(carried);
        uint64_t pending = counted;
        for (uint64_t rest = statuses;; rest &= rest - 1) {
            const uint64_t run = pending & below_lowest(rest);
            count_notes(current, run, b);
            if (!rest) break;
            pending &= ~run;
            current = b[lowest(rest)];
        }
    }
}

// Walks a run of such events from the start of an event, exactly as the
// general walk would, and returns where that goes on (behind the run's last
// whole event), with status updated. The run ends before a data byte from
// 0x80 up, a status byte of another kind of message, or the last block.
}  // namespace

static FAST_PATH_CLONES const uint8_t* run_of_pairs_automaton(const uint8_t* p, const uint8_t* end, int& status) {
    if (end - p < BLOCK || chantype[status >> 4] != 2)
        return p;  // no block left, or an event without status byte would not be a pair
    const uint8_t* resume = p;
    const uint8_t* resume_block = nullptr;
    uint64_t resume_statuses = 0;
    int resume_carried = status;
    int carried = status;        // the running status at the block's start
    unsigned shift = 2 * DELTA;  // the automaton's state, as its place in pair_next
    uint64_t prev_high = 0;
    for (const uint8_t* b = p; end - b >= BLOCK; b += BLOCK) {
        const unsigned channel = static_cast<unsigned>(carried) & 0x0F;
        const block_masks m = masks_of(b, channel);
        uint64_t events, statuses;
        read_pairs(m.high, shift, events, statuses);
        // The run ends before a data byte from 0x80 up (the first data byte
        // lies just in front of the second, maybe in the block before) and
        // before the status byte of a message with one data byte or none.
        const uint64_t misfits = ((events | events >> 1) & m.high) | (events & prev_high >> 63);
        const uint64_t first_stop = misfits | (statuses & m.not_pair);
        const uint64_t keep = below_lowest(first_stop);
        events &= keep;
        statuses &= keep;
        if (!events) break;  // a delta time longer than a block is no run of pairs
        count_block(b, carried, events, statuses, m);
        {
            // Where the general walk goes on, and its running status there,
            // looked up once the run has ended.
            const unsigned last = highest(events);
            resume = b + last + 1;
            resume_block = b;
            resume_statuses = statuses & ((uint64_t{1} << last) - 1);
            resume_carried = carried;
        }
        if (first_stop) break;
        // The last status byte, if any, without a branch: whether a block
        // holds one follows no pattern.
        const int last_status = b[highest(statuses | 1)];
        carried = statuses ? last_status : carried;
        prev_high = m.high;
    }
    if (resume_block) status = resume_statuses ? resume_block[highest(resume_statuses)] : resume_carried;
    return resume;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(QUIRVEL_SCALAR)
#define HAVE_DEPOSIT_PATH 1
// The same run read another way, where the processor deposits bits fast
// (PDEP): when every data byte is below 0x80, each event holds exactly three
// bytes below 0x80 (the last of its delta time and its two data bytes) and
// any other byte is a continuation of the delta time or its one status byte.
// So the bytes below 0x80, taken in turn, are the events' first, second and
// third such bytes by their count modulo three, carried from block to block;
// what does not fit that pattern ends the run.
#define DEPOSIT_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

DEPOSIT_TARGET __attribute__((always_inline)) inline uint64_t bits_avx2(__m256i t, int k) {
    return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(t))} << k;
}

// The masks that path uses, 32 bytes a step.
DEPOSIT_TARGET __attribute__((always_inline)) inline block_masks pair_masks_avx2(const uint8_t* p, unsigned channel) {
    block_masks m{};
    const __m256i nibble = _mm256_set1_epi8(static_cast<char>(0xF0));
    for (int k = 0; k < BLOCK; k += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        const __m256i high_nibble = _mm256_and_si256(v, nibble);
        const __m256i top3 = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xE0)));
        m.high |= bits_avx2(v, k);
        // As signed bytes, 0xF0 and up are -16 to -1: above -17, with bit 7 set.
        const __m256i system = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8(-17)), v);
        m.not_pair |=
            bits_avx2(_mm256_or_si256(_mm256_cmpeq_epi8(top3, _mm256_set1_epi8(static_cast<char>(0xC0))), system), k);
        m.note_on |= bits_avx2(_mm256_cmpeq_epi8(high_nibble, _mm256_set1_epi8(static_cast<char>(0x90))), k);
        m.zero |= bits_avx2(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()), k);
        m.on_channel |= bits_avx2(
            _mm256_cmpeq_epi8(_mm256_andnot_si256(nibble, v), _mm256_set1_epi8(static_cast<char>(channel))), k);
    }
    return m;
}

static DEPOSIT_TARGET const uint8_t* run_of_pairs_deposit(const uint8_t* p, const uint8_t* end, int& status) {
    if (end - p < BLOCK || chantype[status >> 4] != 2) return p;
    // The bits 0, 3, 6 ... 63; 1, 4 ... 61; 2, 5 ... 62.
    constexpr uint64_t every_third[3] = {0x9249249249249249, 0x2492492492492492, 0x4924924924924924};
    const uint8_t* resume = p;
    const uint8_t* resume_block = nullptr;
    uint64_t resume_statuses = 0;
    int resume_carried = status;
    int carried = status;
    unsigned phase = 0;  // bytes below 0x80 of the current event at the block's start
    uint64_t prev_first = 0, prev_second = 0;
    for (const uint8_t* b = p; end - b >= BLOCK; b += BLOCK) {
        const unsigned channel = static_cast<unsigned>(carried) & 0x0F;
        const block_masks m = pair_masks_avx2(b, channel);
        const uint64_t low = ~m.high;
        const uint64_t first = _pdep_u64(every_third[(3 - phase) % 3], low);   // a delta time's last byte
        const uint64_t second = _pdep_u64(every_third[(4 - phase) % 3], low);  // the first data byte
        uint64_t events = _pdep_u64(every_third[(5 - phase) % 3], low);        // the second data byte
        phase = (phase + static_cast<unsigned>(_mm_popcnt_u64(low))) % 3;
        const uint64_t after_first = first << 1 | prev_first >> 63;
        const uint64_t two_after_first = first << 2 | prev_first >> 62;
        const uint64_t after_second = second << 1 | prev_second >> 63;
        uint64_t statuses = after_first & m.high;
        // The run ends at an event with more than one byte from 0x80 up
        // between its delta time and its first data byte or any between its
        // data bytes (a data byte from 0x80 up), and at the status byte of a
        // message with one data byte or none.
        const uint64_t first_stop =
            (second & ~(after_first | two_after_first)) | (events & ~after_second) | (statuses & m.not_pair);
        const uint64_t keep = below_lowest(first_stop);
        events &= keep;
        statuses &= keep;
        if (!events) break;
        count_block(b, carried, events, statuses, m);
        const unsigned last = highest(events);
        resume = b + last + 1;
        resume_block = b;
        resume_statuses = statuses & ((uint64_t{1} << last) - 1);
        resume_carried = carried;
        if (first_stop) break;
        const int last_status = b[highest(statuses | 1)];
        carried = statuses ? last_status : carried;
        prev_first = first;
        prev_second = second;
    }
    if (resume_block) status = resume_statuses ? resume_block[highest(resume_statuses)] : resume_carried;
    return resume;
}
#endif

namespace {

// Whether PDEP is fast: it is on every processor with it but AMD's before
// family 0x19, where it takes many cycles a bit.
#if defined(HAVE_DEPOSIT_PATH)
bool deposit_is_fast() {
    if (!__builtin_cpu_supports("bmi2") || !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("popcnt"))
        return false;
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return false;
    const bool amd = b == 0x68747541;  // "Auth" of "AuthenticAMD"
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned family = (a >> 8 & 0xF) == 0xF ? 0xF + (a >> 20 & 0xFF) : a >> 8 & 0xF;
    return !amd || family >= 0x19;
}
#endif

pairs_path pick_pairs_path() {
#if defined(HAVE_DEPOSIT_PATH)
    if (deposit_is_fast()) return run_of_pairs_deposit;
#endif
    return run_of_pairs_automaton;
}

}  // namespace

pairs_path run_of_pairs_path = pick_pairs_path();

std::vector<pairs_path> pairs_paths() {
    std::vector<pairs_path> all{run_of_pairs_automaton};
#if defined(HAVE_DEPOSIT_PATH)
    if (deposit_is_fast()) all.push_back(run_of_pairs_deposit);
#endif
    return all;
}

namespace {

// ------------------------------------------------------ XMIDI event lists

// Where the sounding note-ons of a channel count: at base + (key & key_mask)
// of patch_count, by increment (0 on a melodic channel without program).
// Looked up by channel, so that counting a note takes no branch: channels
// follow no pattern a predictor knows.
struct note_target {
    uint8_t base, key_mask, increment;
};

inline note_target target_of(unsigned channel) {
    if (channel == PERCUSSION_CHANNEL) return {128, 0x7F, 1};
    const uint32_t program = chan_program[channel];
    return {static_cast<uint8_t>(program & 0x7F), 0, program != NO_PROGRAM};
}

// What most of an XMIDI event list holds: interval bytes and channel
// messages. Entered in INTIME, and as long as no byte from 0xF0 up comes,
// the state machine acts on exactly the channel status bytes that two data
// bytes follow (one for a program change or channel pressure), whatever
// came before them: any status byte starts a message afresh, and a byte
// below 0x80 that completes no message is passed over in INTIME. So the
// messages are found by patterns in the masks. This walks the blocks up to
// the next byte from 0xF0 up or the last block, and returns where the state
// machine goes on in INTIME (in front of a message cut short there), with
// status updated.
}  // namespace

FAST_PATH_CLONES const uint8_t* run_of_messages(const uint8_t* p, const uint8_t* end, int& status) {
    if (end - p < BLOCK) return p;
    // The masks of the block before; none before p.
    uint64_t prev_note_on = 0, prev_program = 0, prev_data = 0;
    const uint8_t* b = p;
    const uint8_t* stop = nullptr;
    const uint8_t* last_status = nullptr;
    note_target targets[16];
    for (unsigned channel = 0; channel < 16; ++channel) targets[channel] = target_of(channel);
    for (; end - b >= BLOCK; b += BLOCK) {
        const block_masks m = masks_of(b);
        const uint64_t data = ~m.high;
        const uint64_t keep = below_lowest(m.system);
        // Note-on, data, data (a velocity 0 counts nothing); program change, data.
        const uint64_t notes =
            (m.note_on << 2 | prev_note_on >> 62) & (data << 1 | prev_data >> 63) & data & ~m.zero & keep;
        const uint64_t programs = (m.program << 1 | prev_program >> 63) & data & keep;
        // In order: the notes in front of each program change, then the change.
        uint64_t pending = notes;
        for (uint64_t rest = programs;; rest &= rest - 1) {
            const uint64_t run = pending & below_lowest(rest);
            for (uint64_t c = run; c; c &= c - 1) {
                const uint8_t* e = b + lowest(c);  // the velocity; key and status may lie in the block before
                const note_target t = targets[e[-2] & 0x0F];
                patch_count[t.base + (e[-1] & t.key_mask)] += t.increment;
            }
            if (!rest) break;
            pending &= ~run;
            const uint8_t* e = b + lowest(rest);
            chan_program[e[-1] & 0x0F] = e[0];
            targets[e[-1] & 0x0F] = target_of(e[-1] & 0x0F);
        }
        if (m.high & keep) last_status = b + highest(m.high & keep);
        if (m.system) {
            stop = b + lowest(m.system);
            break;
        }
        prev_note_on = m.note_on;
        prev_program = m.program;
        prev_data = data;
    }
    if (!stop) stop = b;
    if (last_status) status = *last_status;
    // A message cut short at stop is left to the state machine.
    if (stop - p >= 1 && stop[-1] >= 0x80) return stop - 1;
    if (stop - p >= 2 && stop[-1] < 0x80 && chantype[stop[-2] >> 4] == 2) return stop - 2;
    return stop;
}

}  // namespace quirvel
