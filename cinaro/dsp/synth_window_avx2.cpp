// Synthesis windowing eight rows at a time (AVX2): the lanes are rows, so each lane runs the
// portable kernel's multiplications and additions in its order (no fused multiply-add).
#include <immintrin.h>

#include "dsp/synth_window.h"

namespace cinaro {

namespace {

// Rows r, r + Step, ..., r + 7 Step of column c.
template <int Step>
inline __m256 rows(const float* p, int c, int r) {
    const float* q = p + 32 * c + r;
    if constexpr (Step == 1) {
        return _mm256_loadu_ps(q);
    } else {
        // Even rows of 16: in-lane shuffles give rows 0 2 8 10 | 4 6 12 14, then the middle
        // 64-bit pairs swap.
        const __m256 even =
            _mm256_shuffle_ps(_mm256_loadu_ps(q), _mm256_loadu_ps(q + 8), _MM_SHUFFLE(2, 0, 2, 0));
        return _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(even), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// Eight rows of one channel, as 32-bit integers.
template <int Step>
inline __m256i window_rows(const float* b, const float* w, int r, __m256 scale) {
    __m256 p[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        p[j] = _mm256_mul_ps(rows<Step>(b, j, r), rows<Step>(w, j, r));
#pragma GCC unroll 3
        for (int c = j + 4; c < 16; c += 4) {
            p[j] = _mm256_add_ps(p[j], _mm256_mul_ps(rows<Step>(b, c, r), rows<Step>(w, c, r)));
        }
    }
    __m256 v =
        _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(p[0], p[1]), _mm256_add_ps(p[2], p[3])), scale);
    // max and min return their second operand for a NaN: the bound.
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-32768.f)), _mm256_set1_ps(32767.f));
    return _mm256_cvttps_epi32(v);
}

template <int Step>
void window_all(const float* left, const float* right, const float* window, int count, float scale,
                int16_t* out) {
    const __m256 s = _mm256_set1_ps(scale);
    for (int k = 0; k < count; k += 8) {
        const int r = k * Step;
        const __m256i l = window_rows<Step>(left, window, r, s);
        if (right) {
            const __m256i rr = window_rows<Step>(right, window, r, s);
            // In-lane: l0 r0 l1 r1 l2 r2 l3 r3 | l4 r4 l5 r5 l6 r6 l7 r7 as 16-bit values.
            const __m256i pairs =
                _mm256_packs_epi32(_mm256_unpacklo_epi32(l, rr), _mm256_unpackhi_epi32(l, rr));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k), pairs);
        } else {
            const __m128i lo = _mm256_castsi256_si128(l), hi = _mm256_extracti128_si256(l, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(lo, hi));
        }
    }
}

}  // namespace

void synth_window_avx2(const float* left, const float* right, const float* window, int row_step,
                       int count, float scale, int16_t* out) noexcept {
    if (row_step == 1) {
        window_all<1>(left, right, window, count, scale, out);
    } else {
        window_all<2>(left, right, window, count, scale, out);
    }
}

}  // namespace cinaro
