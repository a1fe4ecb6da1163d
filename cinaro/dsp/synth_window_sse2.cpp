// Synthesis windowing four output samples at a time (SSE2): the partial sums of four rows are
// transposed so that the final additions run across rows, in the portable kernel's order.
#include <emmintrin.h>

#include "dsp/synth_window.h"

namespace cinaro {

namespace {

inline __m128 row_partials(const float* b, const float* w) {
    __m128 p = _mm_mul_ps(_mm_loadu_ps(b), _mm_loadu_ps(w));
    p = _mm_add_ps(p, _mm_mul_ps(_mm_loadu_ps(b + 4), _mm_loadu_ps(w + 4)));
    p = _mm_add_ps(p, _mm_mul_ps(_mm_loadu_ps(b + 8), _mm_loadu_ps(w + 8)));
    return _mm_add_ps(p, _mm_mul_ps(_mm_loadu_ps(b + 12), _mm_loadu_ps(w + 12)));
}

}  // namespace

void synth_window_sse2(const float* buffer, const float* window, int row_step, int count,
                       float scale, int16_t* out, int out_stride) noexcept {
    const int step = 16 * row_step;
    const __m128 s = _mm_set1_ps(scale);
    const __m128 lo = _mm_set1_ps(-32768.f);
    const __m128 hi = _mm_set1_ps(32767.f);
    for (int k = 0; k < count; k += 4) {
        const float* b = buffer + k * step;
        const float* w = window + k * step;
        __m128 r0 = row_partials(b, w);
        __m128 r1 = row_partials(b + step, w + step);
        __m128 r2 = row_partials(b + 2 * step, w + 2 * step);
        __m128 r3 = row_partials(b + 3 * step, w + 3 * step);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r0 = p[0] of the four rows, ...
        __m128 v = _mm_mul_ps(_mm_add_ps(_mm_add_ps(r0, r1), _mm_add_ps(r2, r3)), s);
        // max and min return their second operand for a NaN: the bound.
        v = _mm_min_ps(_mm_max_ps(v, lo), hi);
        const __m128i q = _mm_packs_epi32(_mm_cvttps_epi32(v), _mm_setzero_si128());
        if (out_stride == 1) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), q);
        } else {
            alignas(16) int16_t t[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(t), q);
            int16_t* o = out + k * out_stride;
            o[0] = t[0];
            o[out_stride] = t[1];
            o[2 * out_stride] = t[2];
            o[3 * out_stride] = t[3];
        }
    }
}

}  // namespace cinaro
