// The long inverse MDCT with SSE2: the 18 distinct sums in five vectors of four outputs, each
// accumulated over the inputs in the portable kernel's order.
#include <emmintrin.h>

#include "dsp/imdct.h"

namespace cinaro {

namespace {

// Computes one subband at a time, broadcasting each input and adding its products to five running
// vectors, then leaves mirroring, windowing and overlap to finish_long. The five vectors span 20
// columns: the last two are the matrix's zero padding, and finish_long reads only u[0..17]. The
// aligned loads rely on long_cos being 32-byte aligned with rows of 24 floats (96 bytes), so each
// row starts aligned too.
void long_block(const float* in, const float* prev, float* next, const float* window, float* out,
                ptrdiff_t stride) {
    const auto& c = imdct_detail::matrices().long_cos;
    __m128 x = _mm_set1_ps(in[0]);
    __m128 a0 = _mm_mul_ps(x, _mm_load_ps(c[0]));
    __m128 a1 = _mm_mul_ps(x, _mm_load_ps(c[0] + 4));
    __m128 a2 = _mm_mul_ps(x, _mm_load_ps(c[0] + 8));
    __m128 a3 = _mm_mul_ps(x, _mm_load_ps(c[0] + 12));
    __m128 a4 = _mm_mul_ps(x, _mm_load_ps(c[0] + 16));
    for (int k = 1; k < 18; ++k) {
        x = _mm_set1_ps(in[k]);
        a0 = _mm_add_ps(a0, _mm_mul_ps(x, _mm_load_ps(c[k])));
        a1 = _mm_add_ps(a1, _mm_mul_ps(x, _mm_load_ps(c[k] + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(x, _mm_load_ps(c[k] + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(x, _mm_load_ps(c[k] + 12)));
        a4 = _mm_add_ps(a4, _mm_mul_ps(x, _mm_load_ps(c[k] + 16)));
    }
    alignas(16) float u[20];
    _mm_store_ps(u, a0);
    _mm_store_ps(u + 4, a1);
    _mm_store_ps(u + 8, a2);
    _mm_store_ps(u + 12, a3);
    _mm_store_ps(u + 16, a4);
    imdct_detail::finish_long(u, prev, next, window, out, stride);
}

}  // namespace

// Subbands are interleaved in out, one float apart, while their inputs and overlap lie 18 apart. A
// count of 0 writes nothing.
void imdct_long_sse2(const float* in, const float* prev, float* next, const float* window,
                     float* out, ptrdiff_t stride, int count) noexcept {
    for (int b = 0; b < count; ++b) {
        long_block(in + 18 * b, prev + 18 * b, next + 18 * b, window, out + b, stride);
    }
}

}  // namespace cinaro
