// Synthesis windowing four rows at a time (SSE2): the lanes are rows, so each lane runs the
// portable kernel's multiplications and additions in its order.
#include <emmintrin.h>

#include "dsp/synth_window.h"

namespace cinaro {

namespace {

// Rows r, r + Step, r + 2 Step, r + 3 Step of column c.
template <int Step>
inline __m128 rows(const float* p, int c, int r) {
    const float* q = p + 32 * c + r;
    if constexpr (Step == 1) {
        return _mm_loadu_ps(q);
    } else {
        return _mm_shuffle_ps(_mm_loadu_ps(q), _mm_loadu_ps(q + 4), _MM_SHUFFLE(2, 0, 2, 0));
    }
}

// Four rows of one channel, as 32-bit integers.
template <int Step>
inline __m128i window_rows(const float* b, const float* w, int r, __m128 scale) {
    __m128 p[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        p[j] = _mm_mul_ps(rows<Step>(b, j, r), rows<Step>(w, j, r));
#pragma GCC unroll 3
        for (int c = j + 4; c < 16; c += 4) {
            p[j] = _mm_add_ps(p[j], _mm_mul_ps(rows<Step>(b, c, r), rows<Step>(w, c, r)));
        }
    }
    __m128 v = _mm_mul_ps(_mm_add_ps(_mm_add_ps(p[0], p[1]), _mm_add_ps(p[2], p[3])), scale);
    // max and min return their second operand for a NaN: the bound.
    v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.f)), _mm_set1_ps(32767.f));
    return _mm_cvttps_epi32(v);
}

template <int Step>
void window_all(const float* left, const float* right, const float* window, int count, float scale,
                int16_t* out) {
    const __m128 s = _mm_set1_ps(scale);
    for (int k = 0; k < count; k += 4) {
        const int r = k * Step;
        const __m128i l = window_rows<Step>(left, window, r, s);
        if (right) {
            const __m128i rr = window_rows<Step>(right, window, r, s);
            const __m128i pairs =
                _mm_packs_epi32(_mm_unpacklo_epi32(l, rr), _mm_unpackhi_epi32(l, rr));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), pairs);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k),
                             _mm_packs_epi32(l, _mm_setzero_si128()));
        }
    }
}

}  // namespace

void synth_window_sse2(const float* left, const float* right, const float* window, int row_step,
                       int count, float scale, int16_t* out) noexcept {
    if (row_step == 1) {
        window_all<1>(left, right, window, count, scale, out);
    } else {
        window_all<2>(left, right, window, count, scale, out);
    }
}

}  // namespace cinaro
