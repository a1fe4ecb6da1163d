// Four-lane FFT butterflies and first pass shared by the SSE2 and AVX2 variants (both files are
// compiled with at least SSE2).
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

// fft_first_pass over four groups of four points at a time (m a multiple of 16): the groups
// transposed into one vector per point, the same additions, and transposed back.
inline void fft_first_pass_sse2(float* re, float* im, int m) noexcept {
    for (int k = 0; k < m; k += 16) {
        __m128 r0 = _mm_loadu_ps(re + k), r1 = _mm_loadu_ps(re + k + 4);
        __m128 r2 = _mm_loadu_ps(re + k + 8), r3 = _mm_loadu_ps(re + k + 12);
        __m128 i0 = _mm_loadu_ps(im + k), i1 = _mm_loadu_ps(im + k + 4);
        __m128 i2 = _mm_loadu_ps(im + k + 8), i3 = _mm_loadu_ps(im + k + 12);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        const __m128 ar = _mm_add_ps(r0, r1), ai = _mm_add_ps(i0, i1);
        const __m128 br = _mm_sub_ps(r0, r1), bi = _mm_sub_ps(i0, i1);
        const __m128 cr = _mm_add_ps(r2, r3), ci = _mm_add_ps(i2, i3);
        const __m128 dr = _mm_sub_ps(r2, r3), di = _mm_sub_ps(i2, i3);
        r0 = _mm_add_ps(ar, cr);
        i0 = _mm_add_ps(ai, ci);
        r2 = _mm_sub_ps(ar, cr);
        i2 = _mm_sub_ps(ai, ci);
        r1 = _mm_add_ps(br, di);
        i1 = _mm_sub_ps(bi, dr);
        r3 = _mm_sub_ps(br, di);
        i3 = _mm_add_ps(bi, dr);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _MM_TRANSPOSE4_PS(i0, i1, i2, i3);
        _mm_storeu_ps(re + k, r0);
        _mm_storeu_ps(re + k + 4, r1);
        _mm_storeu_ps(re + k + 8, r2);
        _mm_storeu_ps(re + k + 12, r3);
        _mm_storeu_ps(im + k, i0);
        _mm_storeu_ps(im + k + 4, i1);
        _mm_storeu_ps(im + k + 8, i2);
        _mm_storeu_ps(im + k + 12, i3);
    }
}

}  // namespace sonavel
