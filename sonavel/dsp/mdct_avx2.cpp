// FFT butterflies eight lanes at a time (AVX); stage h = 4 runs four wide. Same operations in
// the same order as the portable version (no fused multiply-add), so the results are identical.
#include <immintrin.h>

#include "dsp/mdct.h"
#include "dsp/mdct_x86.h"

namespace sonavel {

void fft_avx2(float* re, float* im, int m, const float* tw) noexcept {
    fft_stages(
        re, im, m, tw,
        [](float* pr, float* pi, float* qr, float* qi, const float* c, const float* s, int h) {
            if (h == 4) return fft_butterfly4(pr, pi, qr, qi, c, s, 0);
            for (int j = 0; j < h; j += 8) {
                const __m256 cj = _mm256_loadu_ps(c + j);
                const __m256 sj = _mm256_loadu_ps(s + j);
                const __m256 xr = _mm256_loadu_ps(qr + j);
                const __m256 xi = _mm256_loadu_ps(qi + j);
                const __m256 tr = _mm256_add_ps(_mm256_mul_ps(xr, cj), _mm256_mul_ps(xi, sj));
                const __m256 ti = _mm256_sub_ps(_mm256_mul_ps(xi, cj), _mm256_mul_ps(xr, sj));
                const __m256 ar = _mm256_loadu_ps(pr + j);
                const __m256 ai = _mm256_loadu_ps(pi + j);
                _mm256_storeu_ps(qr + j, _mm256_sub_ps(ar, tr));
                _mm256_storeu_ps(qi + j, _mm256_sub_ps(ai, ti));
                _mm256_storeu_ps(pr + j, _mm256_add_ps(ar, tr));
                _mm256_storeu_ps(pi + j, _mm256_add_ps(ai, ti));
            }
        });
}

}  // namespace sonavel
