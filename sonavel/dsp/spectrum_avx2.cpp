// The spectrum kernels eight lanes at a time (AVX): the portable selections as blends, the same
// additions and products (no fused multiply-add) and the same line levels, so the results are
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

void line_levels_avx2(float* curve, int count, int adx, int dy, int y0,
                      const float* table) noexcept {
    // Every flat line run by run: two stores cover a run up to sixteen long (a branch the
    // common run lengths all take the same way).
    line_levels_with(curve, count, adx, dy, y0, table, 1,
                     [curve](int t, int stop, int count, float v) {
                         const __m256 level = _mm256_set1_ps(v);
                         for (; t < stop && t + 16 <= count; t += 16) {
                             _mm256_storeu_ps(curve + t, level);
                             _mm256_storeu_ps(curve + t + 8, level);
                         }
                         for (; t < stop; ++t) curve[t] = v;
                     });
}

void multiply_avx2(float* d, const float* curve, int n) noexcept {
    int j = 0;
    for (; j + 8 <= n; j += 8)
        _mm256_storeu_ps(d + j, _mm256_mul_ps(_mm256_loadu_ps(d + j), _mm256_loadu_ps(curve + j)));
    multiply_portable(d + j, curve + j, n - j);
}

}  // namespace sonavel
