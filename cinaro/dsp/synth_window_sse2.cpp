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

// Four rows of one channel, as 32-bit integers.
inline __m128i window_rows(const float* b, const float* w, int step, __m128 scale) {
    __m128 r0 = row_partials(b, w);
    __m128 r1 = row_partials(b + step, w + step);
    __m128 r2 = row_partials(b + 2 * step, w + 2 * step);
    __m128 r3 = row_partials(b + 3 * step, w + 3 * step);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r0 = p[0] of the four rows, ...
    __m128 v = _mm_mul_ps(_mm_add_ps(_mm_add_ps(r0, r1), _mm_add_ps(r2, r3)), scale);
    // max and min return their second operand for a NaN: the bound.
    v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.f)), _mm_set1_ps(32767.f));
    return _mm_cvttps_epi32(v);
}

}  // namespace

void synth_window_sse2(const float* left, const float* right, const float* window, int row_step,
                       int count, float scale, int16_t* out) noexcept {
    const int step = 16 * row_step;
    const __m128 s = _mm_set1_ps(scale);
    for (int k = 0; k < count; k += 4) {
        const int at = k * step;
        const __m128i l = window_rows(left + at, window + at, step, s);
        if (right) {
            const __m128i r = window_rows(right + at, window + at, step, s);
            const __m128i pairs =
                _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), pairs);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k),
                             _mm_packs_epi32(l, _mm_setzero_si128()));
        }
    }
}

}  // namespace cinaro
