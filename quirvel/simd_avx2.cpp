// The signature search 32 bytes at a time. Built with AVX2 enabled for this
// file alone and called only where the processor has it; the file includes
// nothing beyond the search and the intrinsics, so no shared inline code is
// compiled here with instructions other files may not use.
#include "simd.h"

#include <immintrin.h>

namespace quirvel::simd {

namespace {

struct avx2 {
    using reg = __m256i;
    static constexpr size_t width = 32;
    static reg load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static reg eq(reg v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }
    static reg both(reg a, reg b) { return _mm256_and_si256(a, b); }
    static reg either(reg a, reg b) { return _mm256_or_si256(a, b); }
    static uint64_t mask(reg v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
};

}  // namespace

size_t next_candidate_avx2(const uint8_t* buf, size_t i, size_t n) { return next_candidate<avx2>(buf, i, n); }

}  // namespace quirvel::simd
