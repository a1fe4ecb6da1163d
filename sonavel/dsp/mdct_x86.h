// Four-lane FFT butterflies shared by the SSE2 and AVX2 variants (both files are compiled with
// at least SSE2).
#pragma once

#include <emmintrin.h>

namespace sonavel {

// Butterflies j .. j + 3 of one group: the portable kernel's operations in the same order.
inline void fft_butterfly4(float* pr, float* pi, float* qr, float* qi, const float* c,
                           const float* s, int j) noexcept {
    const __m128 cj = _mm_loadu_ps(c + j);
    const __m128 sj = _mm_loadu_ps(s + j);
    const __m128 xr = _mm_loadu_ps(qr + j);
    const __m128 xi = _mm_loadu_ps(qi + j);
    const __m128 tr = _mm_add_ps(_mm_mul_ps(xr, cj), _mm_mul_ps(xi, sj));
    const __m128 ti = _mm_sub_ps(_mm_mul_ps(xi, cj), _mm_mul_ps(xr, sj));
    const __m128 ar = _mm_loadu_ps(pr + j);
    const __m128 ai = _mm_loadu_ps(pi + j);
    _mm_storeu_ps(qr + j, _mm_sub_ps(ar, tr));
    _mm_storeu_ps(qi + j, _mm_sub_ps(ai, ti));
    _mm_storeu_ps(pr + j, _mm_add_ps(ar, tr));
    _mm_storeu_ps(pi + j, _mm_add_ps(ai, ti));
}

}  // namespace sonavel
