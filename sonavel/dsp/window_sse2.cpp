// Overlap-add four samples at a time (SSE2), the falling window read backwards through a
// shuffle; same operations as the portable version.
#include <emmintrin.h>

#include "dsp/window.h"

namespace sonavel {

void overlap_add_sse2(float* buf, const float* blk, const float* win, int n) noexcept {
    for (int i = 0; i < n; i += 4) {
        // win[n - 1 - i - 3 .. n - 1 - i], reversed.
        const __m128 fall = _mm_shuffle_ps(_mm_loadu_ps(win + n - 4 - i),
                                           _mm_loadu_ps(win + n - 4 - i), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 rise = _mm_loadu_ps(win + i);
        const __m128 b = _mm_loadu_ps(buf + i);
        const __m128 x = _mm_loadu_ps(blk + i);
        _mm_storeu_ps(buf + i, _mm_add_ps(_mm_mul_ps(b, fall), _mm_mul_ps(x, rise)));
    }
}

}  // namespace sonavel
