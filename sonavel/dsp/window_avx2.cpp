// Overlap-add eight samples at a time (AVX), the falling window read backwards through a lane
// permutation; same operations as the portable version.
#include <immintrin.h>

#include "dsp/window.h"

namespace sonavel {

void overlap_add_avx2(float* buf, const float* blk, const float* win, int n) noexcept {
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int i = 0; i < n; i += 8) {
        // win[n - 8 - i .. n - 1 - i], reversed.
        const __m256 fall = _mm256_permutevar8x32_ps(_mm256_loadu_ps(win + n - 8 - i), reverse);
        const __m256 rise = _mm256_loadu_ps(win + i);
        const __m256 b = _mm256_loadu_ps(buf + i);
        const __m256 x = _mm256_loadu_ps(blk + i);
        _mm256_storeu_ps(buf + i, _mm256_add_ps(_mm256_mul_ps(b, fall), _mm256_mul_ps(x, rise)));
    }
}

}  // namespace sonavel
