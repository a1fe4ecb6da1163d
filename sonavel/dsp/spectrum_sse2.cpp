// The spectrum kernels four lanes at a time (SSE2): the portable selections as masks, the same
// additions and products, so the results are identical; the tail takes the portable path.
#include <emmintrin.h>

#include "dsp/spectrum.h"

namespace sonavel {

void couple_sse2(float* mag, float* ang, int n) noexcept {
    const __m128 zero = _mm_setzero_ps();
    const __m128 sign = _mm_set1_ps(-0.f);
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 m = _mm_loadu_ps(mag + j);
        const __m128 a = _mm_loadu_ps(ang + j);
        // t = m > 0 ? a : -a; NaN compares false, as in the portable form.
        const __m128 t = _mm_xor_ps(a, _mm_andnot_ps(_mm_cmpgt_ps(m, zero), sign));
        const __m128 positive = _mm_cmpgt_ps(a, zero);
        const __m128 sum = _mm_add_ps(m, t);
        const __m128 diff = _mm_sub_ps(m, t);
        _mm_storeu_ps(mag + j, _mm_or_ps(_mm_and_ps(positive, m), _mm_andnot_ps(positive, sum)));
        _mm_storeu_ps(ang + j, _mm_or_ps(_mm_and_ps(positive, diff), _mm_andnot_ps(positive, m)));
    }
    couple_portable(mag + j, ang + j, n - j);
}

void multiply_sse2(float* d, const float* curve, int n) noexcept {
    int j = 0;
    for (; j + 4 <= n; j += 4)
        _mm_storeu_ps(d + j, _mm_mul_ps(_mm_loadu_ps(d + j), _mm_loadu_ps(curve + j)));
    multiply_portable(d + j, curve + j, n - j);
}

}  // namespace sonavel
