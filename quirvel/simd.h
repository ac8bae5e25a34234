// The signature search of the embedded scan, written once over the vector
// width: a set of operations V (16 or 32 bytes at a time, or none) tests
// many positions at once. A position is a candidate when it starts "MThd",
// or "FORM" with "XDIR" eight bytes on: every item starts so, and content
// that merely repeats parts of the signatures ("MT", "FORM") yields none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quirvel::simd {

// Each file that includes this has its own copy (an unnamed namespace), so
// that the copy built with wider instructions is never called elsewhere.
namespace {

inline bool is_candidate(const uint8_t* q) {
    return std::memcmp(q, "MThd", 4) == 0 || (std::memcmp(q, "FORM", 4) == 0 && std::memcmp(q + 8, "XDIR", 4) == 0);
}

inline size_t next_candidate_scalar(const uint8_t* buf, size_t i, size_t n) {
    while (i < n && !is_candidate(buf + i)) ++i;
    return i;
}

// First candidate in [i, n), or n; the 12 bytes from every position before n
// must be readable. Two blocks at a time are tested for the first two bytes
// of a signature ("MT", "FO"), which random data seldom holds; only a block
// that does is tested for the whole signatures.
template <typename V>
[[gnu::always_inline]] inline size_t next_candidate(const uint8_t* buf, size_t i, size_t n) {
    using reg = typename V::reg;
    auto is = [](const uint8_t* p, int k, char c) { return V::eq(V::load(p + k), c); };
    auto starts = [&](const uint8_t* p) {
        return V::either(V::both(is(p, 0, 'M'), is(p, 1, 'T')), V::both(is(p, 0, 'F'), is(p, 1, 'O')));
    };
    auto whole = [&](const uint8_t* p) {
        const reg midi = V::both(V::both(is(p, 0, 'M'), is(p, 1, 'T')), V::both(is(p, 2, 'h'), is(p, 3, 'd')));
        const reg form = V::both(V::both(is(p, 0, 'F'), is(p, 1, 'O')), V::both(is(p, 2, 'R'), is(p, 3, 'M')));
        const reg xdir = V::both(V::both(is(p, 8, 'X'), is(p, 9, 'D')), V::both(is(p, 10, 'I'), is(p, 11, 'R')));
        return V::mask(V::either(midi, V::both(form, xdir)));
    };
    while (i + 2 * V::width <= n) {
        const uint8_t* p = buf + i;
        if (V::mask(V::either(starts(p), starts(p + V::width)))) {
            if (const uint64_t m = whole(p) | whole(p + V::width) << V::width)
                return i + static_cast<size_t>(__builtin_ctzll(m));
        }
        i += 2 * V::width;
    }
    return next_candidate_scalar(buf, i, n);
}

}  // namespace

// Built in simd_avx2.cpp.
size_t next_candidate_avx2(const uint8_t* buf, size_t i, size_t n);

}  // namespace quirvel::simd
