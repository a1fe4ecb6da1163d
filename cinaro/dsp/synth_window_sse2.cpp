// Synthesis windowing four rows at a time (SSE2).
#include <emmintrin.h>

#include "dsp/synth_window.h"
#include "dsp/synth_window_lanes.h"

namespace cinaro {

namespace {

struct Sse2 {
    using F = __m128;
    using I = __m128i;
    static constexpr int kRows = 4;

    // Rows r, r + Step, r + 2 Step, r + 3 Step of column c.
    template <int Step>
    static F rows(const float* p, int c, int r) {
        const float* q = p + 32 * c + r;
        if constexpr (Step == 1) {
            return _mm_loadu_ps(q);
        } else {
            return _mm_shuffle_ps(_mm_loadu_ps(q), _mm_loadu_ps(q + 4), _MM_SHUFFLE(2, 0, 2, 0));
        }
    }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F splat(float v) { return _mm_set1_ps(v); }
    // max and min return their second operand for a NaN: the bound.
    static I to_int(F v) {
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, splat(-32768.f)), splat(32767.f)));
    }
    static void store_pairs(int16_t* out, I l, I r) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
    static void store(int16_t* out, I l) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(l, _mm_setzero_si128()));
    }
};

}  // namespace

void synth_window_sse2(const float* left, const float* right, const float* window, int row_step,
                       int count, float scale, int16_t* out) noexcept {
    synth_window_lanes::window<Sse2>(left, right, window, row_step, count, scale, out);
}

}  // namespace cinaro
