// FFT butterflies four lanes at a time (SSE2); the same operations in the same order as the
// portable version, so the results are identical.
#include "dsp/mdct.h"
#include "dsp/mdct_x86.h"

namespace sonavel {

void fft_sse2(float* re, float* im, int m, const float* tw) noexcept {
    fft_stages(
        re, im, m, tw,
        [](float* pr, float* pi, float* qr, float* qi, const float* c, const float* s, int h) {
            for (int j = 0; j < h; j += 4) fft_butterfly4(pr, pi, qr, qi, c, s, j);
        });
}

}  // namespace sonavel
