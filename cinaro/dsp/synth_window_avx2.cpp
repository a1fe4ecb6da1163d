// Synthesis windowing eight rows at a time (AVX2, no fused multiply-add).
#include <immintrin.h>

#include "dsp/synth_window.h"
#include "dsp/synth_window_lanes.h"

namespace cinaro {

namespace {

struct Avx2 {
    using F = __m256;
    using I = __m256i;
    static constexpr int kRows = 8;

    // Rows r, r + Step, ..., r + 7 Step of column c.
    template <int Step>
    static F rows(const float* p, int c, int r) {
        const float* q = p + 32 * c + r;
        if constexpr (Step == 1) {
            return _mm256_loadu_ps(q);
        } else {
            // Even rows of 16: in-lane shuffles give rows 0 2 8 10 | 4 6 12 14, then the middle
            // 64-bit pairs swap.
            const F even = _mm256_shuffle_ps(_mm256_loadu_ps(q), _mm256_loadu_ps(q + 8),
                                             _MM_SHUFFLE(2, 0, 2, 0));
            return _mm256_castpd_ps(
                _mm256_permute4x64_pd(_mm256_castps_pd(even), _MM_SHUFFLE(3, 1, 2, 0)));
        }
    }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F splat(float v) { return _mm256_set1_ps(v); }
    // max and min return their second operand for a NaN: the bound.
    static I to_int(F v) {
        return _mm256_cvttps_epi32(
            _mm256_min_ps(_mm256_max_ps(v, splat(-32768.f)), splat(32767.f)));
    }
    // In-lane: l0 r0 l1 r1 l2 r2 l3 r3 | l4 r4 l5 r5 l6 r6 l7 r7 as 16-bit values.
    static void store_pairs(int16_t* out, I l, I r) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out),
            _mm256_packs_epi32(_mm256_unpacklo_epi32(l, r), _mm256_unpackhi_epi32(l, r)));
    }
    static void store(int16_t* out, I l) {
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out),
            _mm_packs_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1)));
    }
};

}  // namespace

void synth_window_avx2(const float* left, const float* right, const float* window, int row_step,
                       int count, float scale, int16_t* out) noexcept {
    synth_window_lanes::window<Avx2>(left, right, window, row_step, count, scale, out);
}

}  // namespace cinaro
