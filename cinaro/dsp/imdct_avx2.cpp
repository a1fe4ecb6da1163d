// The long inverse MDCT with AVX2: the 18 distinct sums in three vectors of eight outputs, each
// accumulated over the inputs in the portable kernel's order (multiplications and additions
// apart, no fused ones). Two subbands run side by side, so that the six chains of additions
// overlap their latencies.
#include <immintrin.h>

#include "dsp/imdct.h"

namespace cinaro {

namespace {

// The sums of N subbands at in + 18 b into u[b].
template <int N>
inline void sums(const float* in, float (*u)[24]) {
    const auto& c = imdct_detail::matrices().long_cos;
    __m256 a[N][3];
#pragma GCC unroll 2
    for (int b = 0; b < N; ++b) {
        const __m256 x = _mm256_set1_ps(in[18 * b]);
        for (int v = 0; v < 3; ++v) a[b][v] = _mm256_mul_ps(x, _mm256_load_ps(c[0] + 8 * v));
    }
    for (int k = 1; k < 18; ++k) {
        const __m256 c0 = _mm256_load_ps(c[k]), c1 = _mm256_load_ps(c[k] + 8),
                     c2 = _mm256_load_ps(c[k] + 16);
#pragma GCC unroll 2
        for (int b = 0; b < N; ++b) {
            const __m256 x = _mm256_set1_ps(in[18 * b + k]);
            a[b][0] = _mm256_add_ps(a[b][0], _mm256_mul_ps(x, c0));
            a[b][1] = _mm256_add_ps(a[b][1], _mm256_mul_ps(x, c1));
            a[b][2] = _mm256_add_ps(a[b][2], _mm256_mul_ps(x, c2));
        }
    }
    for (int b = 0; b < N; ++b) {
        for (int v = 0; v < 3; ++v) _mm256_store_ps(u[b] + 8 * v, a[b][v]);
    }
}

}  // namespace

void imdct_long_avx2(const float* in, const float* prev, float* next, const float* window,
                     float* out, ptrdiff_t stride, int count) noexcept {
    alignas(32) float u[2][24];
    int b = 0;
    for (; b + 2 <= count; b += 2) {
        sums<2>(in + 18 * b, u);
        for (int i = 0; i < 2; ++i) {
            imdct_detail::finish_long(u[i], prev + 18 * (b + i), next + 18 * (b + i), window,
                                      out + b + i, stride);
        }
    }
    if (b < count) {
        sums<1>(in + 18 * b, u);
        imdct_detail::finish_long(u[0], prev + 18 * b, next + 18 * b, window, out + b, stride);
    }
}

}  // namespace cinaro
