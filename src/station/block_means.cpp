#include "station/block_means.h"

#ifdef __SSE2__
#include <emmintrin.h>

namespace {

// Lane b of the result: the four lanes of a_b added up.
__m128i laneTotals(__m128i a0, __m128i a1, __m128i a2, __m128i a3)
{
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
    return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

} // namespace

// One block row of F x F means, four blocks at a time, all in registers.
// For each block, 32-bit lanes add up its pixels whole (all) and their bytes
// 0 and 2 alone (even), as 16-bit halves that cannot carry into each other;
// byte 1's sum is then (all - even) >> 8, clear of byte 3's above it. Three
// adds and a mask per 16 bytes read, half of what widening every byte to 16
// bits costs, so the filter keeps up with memory. GCC issues a group's 64
// loads at once, the fastest form tried.
template <int F> int blockRowMeans(const uchar *const *rows, quint32 *line, int w)
{
    static_assert(F % 4 == 0 && F * F * 255 <= 0xffff);
    constexpr int shift = F == 8 ? 6 : 4;
    static_assert((1 << shift) == F * F);
    const __m128i evenBytes = _mm_set1_epi32(0x00ff00ff);
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        __m128i all[4], even[4];
#pragma GCC unroll 4
        for (int b = 0; b < 4; ++b)
            all[b] = even[b] = _mm_setzero_si128();
        const size_t at = size_t(x) * F * 4;
#pragma GCC unroll 8
        for (int k = 0; k < F; ++k) {
            const auto *p = reinterpret_cast<const __m128i *>(rows[k] + at);
#pragma GCC unroll 4
            for (int b = 0; b < 4; ++b)
#pragma GCC unroll 2
                for (int v = 0; v < F / 4; ++v) {
                    const __m128i q = _mm_loadu_si128(p + b * (F / 4) + v);
                    all[b] = _mm_add_epi32(all[b], q);
                    even[b] = _mm_add_epi32(even[b], _mm_and_si128(q, evenBytes));
                }
        }
        const __m128i a = laneTotals(all[0], all[1], all[2], all[3]);
        const __m128i e = laneTotals(even[0], even[1], even[2], even[3]);
        const __m128i odd =
            _mm_and_si128(_mm_srli_epi32(_mm_sub_epi32(a, e), 8), _mm_set1_epi32(0xffff));
        const __m128i b02 = _mm_srli_epi16(_mm_add_epi16(e, _mm_set1_epi16(F * F / 2)), shift);
        const __m128i b1 =
            _mm_slli_epi32(_mm_srli_epi32(_mm_add_epi32(odd, _mm_set1_epi32(F * F / 2)), shift), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(line + x),
                         _mm_or_si128(_mm_or_si128(b02, b1), _mm_set1_epi32(int(0xff000000u))));
    }
    return x;
}

template int blockRowMeans<4>(const uchar *const *rows, quint32 *line, int w);
template int blockRowMeans<8>(const uchar *const *rows, quint32 *line, int w);
#endif
