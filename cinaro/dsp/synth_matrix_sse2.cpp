// Synthesis matrixing of four slots at once (SSE2): the slots are transposed into the lanes, the
// scalar transform runs on vectors, and the results are transposed back; more slots take further
// rounds of four.
#include <emmintrin.h>

#include "dsp/synth_matrix.h"
#include "dsp/synth_matrix_lee.h"

namespace cinaro {

namespace {

void matrix4(const float* in, int count, float out[][64]) {
    __m128 x[32], X[32], V[64];
    // In place, so that no vector is copied through memory.
    for (int b = 0; b < 32; b += 4) {
        for (int s = 0; s < 4; ++s)
            x[b + s] = s < count ? _mm_loadu_ps(in + 32 * s + b) : _mm_setzero_ps();
        _MM_TRANSPOSE4_PS(x[b], x[b + 1], x[b + 2], x[b + 3]);
    }
    lee_dct<32>(x, X, lee_factors());
    lee_extend(X, V);
    for (int b = 0; b < 64; b += 4) {
        _MM_TRANSPOSE4_PS(V[b], V[b + 1], V[b + 2], V[b + 3]);
        for (int s = 0; s < count; ++s) _mm_storeu_ps(out[s] + b, V[b + s]);
    }
}

}  // namespace

void synth_matrix_sse2(const float* in, int count, float out[][64]) noexcept {
    for (int s = 0; s < count; s += 4) matrix4(in + 32 * s, count - s < 4 ? count - s : 4, out + s);
}

}  // namespace cinaro
