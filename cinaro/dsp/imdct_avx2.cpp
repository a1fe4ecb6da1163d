// The long inverse MDCT with AVX2: the 18 distinct sums in three vectors of eight outputs, each
// accumulated over the inputs in the portable kernel's order (multiplications and additions
// apart, no fused ones).
#include <immintrin.h>

#include "dsp/imdct.h"

namespace cinaro {

void imdct_long_avx2(const float* in, const float* prev, float* next, const float* window,
                     float* out, ptrdiff_t stride) noexcept {
    const auto& c = imdct_detail::matrices().long_cos;
    __m256 x = _mm256_set1_ps(in[0]);
    __m256 a0 = _mm256_mul_ps(x, _mm256_load_ps(c[0]));
    __m256 a1 = _mm256_mul_ps(x, _mm256_load_ps(c[0] + 8));
    __m256 a2 = _mm256_mul_ps(x, _mm256_load_ps(c[0] + 16));
    for (int k = 1; k < 18; ++k) {
        x = _mm256_set1_ps(in[k]);
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(x, _mm256_load_ps(c[k])));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(x, _mm256_load_ps(c[k] + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(x, _mm256_load_ps(c[k] + 16)));
    }
    alignas(32) float u[24];
    _mm256_store_ps(u, a0);
    _mm256_store_ps(u + 8, a1);
    _mm256_store_ps(u + 16, a2);
    imdct_detail::finish_long(u, prev, next, window, out, stride);
}

}  // namespace cinaro
