// Synthesis matrixing of eight slots at once (AVX2): the slots are transposed into the lanes, the
// scalar transform runs on vectors, and the results are transposed back. Up to four slots go to
// the SSE2 kernel.
#include <immintrin.h>

#include "dsp/synth_matrix.h"
#include "dsp/synth_matrix_lee.h"

namespace cinaro {

namespace {

// Rows r[0..7] of eight values become columns.
inline void transpose8(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

}  // namespace

void synth_matrix_avx2(const float* in, int count, float out[][64]) noexcept {
    // Four lanes cost less when no more are filled.
    if (count <= 4) {
        synth_matrix_sse2(in, count, out);
        return;
    }
    __m256 x[32], X[32], V[64];
    // In place, so that no vector is copied through memory in halves.
    for (int b = 0; b < 32; b += 8) {
        for (int s = 0; s < 8; ++s)
            x[b + s] = s < count ? _mm256_loadu_ps(in + 32 * s + b) : _mm256_setzero_ps();
        transpose8(x + b);
    }
    lee_dct<32>(x, X, lee_factors());
    lee_extend(X, V);
    for (int b = 0; b < 64; b += 8) {
        transpose8(V + b);
        for (int s = 0; s < count; ++s) _mm256_storeu_ps(out[s] + b, V[b + s]);
    }
}

}  // namespace cinaro
