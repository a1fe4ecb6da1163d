// The spectrum kernels eight lanes at a time (AVX2): the portable selections as blends, the same
// additions and products (no fused multiply-add), the same line levels, so the results are
// identical; the tail takes the portable path.
#include <immintrin.h>

#include "dsp/spectrum.h"

namespace sonavel {

void couple_avx2(float* mag, float* ang, int n) noexcept {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 sign = _mm256_set1_ps(-0.f);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 m = _mm256_loadu_ps(mag + j);
        const __m256 a = _mm256_loadu_ps(ang + j);
        // t = m > 0 ? a : -a; NaN compares false (ordered compare), as in the portable form.
        const __m256 t =
            _mm256_xor_ps(a, _mm256_andnot_ps(_mm256_cmp_ps(m, zero, _CMP_GT_OQ), sign));
        const __m256 positive = _mm256_cmp_ps(a, zero, _CMP_GT_OQ);
        _mm256_storeu_ps(mag + j, _mm256_blendv_ps(_mm256_add_ps(m, t), m, positive));
        _mm256_storeu_ps(ang + j, _mm256_blendv_ps(m, _mm256_sub_ps(m, t), positive));
    }
    couple_portable(mag + j, ang + j, n - j);
}

void line_levels_avx2(float* curve, int from, int to, int adx, int dy, int y0,
                      const float* table) noexcept {
    // floor(t ady / adx) in double: t ady / adx is within 2^-39 of the product with the rounded
    // reciprocal, and a quotient that is not whole lies at least 1 / adx >= 2^-16 below the next
    // integer, so adding 2^-20 and truncating gives the floor exactly.
    const LineSteps s = line_steps(adx, dy);
    const __m256d inverse = _mm256_set1_pd(1.0 / adx);
    const __m256d bias = _mm256_set1_pd(0x1p-20);
    const __m256i ady = _mm256_set1_epi32(s.ady);
    const __m256i base = _mm256_set1_epi32(s.base);
    const __m256i extra = _mm256_set1_epi32(s.extra);
    const __m256i start = _mm256_set1_epi32(y0);
    __m256i t =
        _mm256_add_epi32(_mm256_set1_epi32(from), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int x = from;
    for (; x + 8 <= to; x += 8) {
        const __m256i rise = _mm256_mullo_epi32(t, ady);
        const __m128i lo = _mm256_cvttpd_epi32(_mm256_add_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(rise)), inverse), bias));
        const __m128i hi = _mm256_cvttpd_epi32(_mm256_add_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(rise, 1)), inverse), bias));
        const __m256i steps = _mm256_setr_m128i(lo, hi);
        const __m256i level = _mm256_add_epi32(_mm256_add_epi32(start, _mm256_mullo_epi32(base, t)),
                                               _mm256_mullo_epi32(extra, steps));
        _mm256_storeu_ps(curve + x, _mm256_i32gather_ps(table, level, 4));
        t = _mm256_add_epi32(t, _mm256_set1_epi32(8));
    }
    line_levels_portable(curve, x, to, adx, dy, y0, table);
}

void multiply_avx2(float* d, const float* curve, int n) noexcept {
    int j = 0;
    for (; j + 8 <= n; j += 8)
        _mm256_storeu_ps(d + j, _mm256_mul_ps(_mm256_loadu_ps(d + j), _mm256_loadu_ps(curve + j)));
    multiply_portable(d + j, curve + j, n - j);
}

}  // namespace sonavel
